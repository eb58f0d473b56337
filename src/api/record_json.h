#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "api/field_table.h"

namespace zv {

// A record written out through its field table: a JSON object with every
// field, keys in table order; an absent optional is null, a nested record an
// object, a list of records an array of objects, anything else the JSON value
// nlohmann makes of it (integers as integers, texts as strings, booleans as
// booleans). A member whose JSON is not its own value (an enumeration written
// by name) gets an overload `nlohmann::ordered_json field_json(Type)` in its
// own namespace, declared before the record is written. Cannot fail.
// Thread-safe.
template <Tabled Record>
[[nodiscard]] nlohmann::ordered_json record_json(const Record& record);

template <class Value>
inline constexpr bool is_record_list = false;
template <Tabled Record>
inline constexpr bool is_record_list<std::vector<Record>> = true;

template <class Value>
[[nodiscard]] nlohmann::ordered_json field_json(const Value& value) {
    if constexpr (is_optional_field<Value>) {
        return value ? field_json(*value) : nlohmann::ordered_json(nullptr);
    } else if constexpr (Tabled<Value>) {
        return record_json(value);
    } else if constexpr (is_record_list<Value>) {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const auto& record : value) {
            out.push_back(record_json(record));
        }
        return out;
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
