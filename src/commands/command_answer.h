#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/dispatcher.h"

namespace zv {

// A list of records as a JSON array, each through its to_json, in list order.
template <typename Record>
[[nodiscard]] nlohmann::ordered_json to_json(const std::vector<Record>& records) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const Record& record : records) {
        out.push_back(to_json(record));
    }
    return out;
}

// The answer for an operation's result: its value through to_json, or its
// failure text unchanged. The to_json of T must be declared before the call.
template <typename T>
[[nodiscard]] CommandAnswer answer_from(const std::expected<T, std::string>& result) {
    if (!result) {
        return std::unexpected(result.error());
    }
    return to_json(*result);
}

}  // namespace zv
