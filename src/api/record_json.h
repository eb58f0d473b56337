#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "api/field_table.h"

namespace zv {

// A record written out through its field table: a JSON object with every
// field, keys in table order; an absent optional is null, a nested record an
// object, anything else the JSON value nlohmann makes of it (integers as
// integers, texts as strings, booleans as booleans). Cannot fail. Thread-safe.
template <Tabled Record>
[[nodiscard]] nlohmann::ordered_json record_json(const Record& record);

template <class Value>
[[nodiscard]] nlohmann::ordered_json field_json(const Value& value) {
    if constexpr (is_optional_field<Value>) {
        return value ? field_json(*value) : nlohmann::ordered_json(nullptr);
    } else if constexpr (Tabled<Value>) {
        return record_json(value);
    } else {
        return nlohmann::ordered_json(value);
    }
}

template <Tabled Record>
nlohmann::ordered_json record_json(const Record& record) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for_each_field<Record>(
        [&](const auto& each) { out[std::string{each.key}] = field_json(record.*each.member); });
    return out;
}

}  // namespace zv
