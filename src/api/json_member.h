#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace zv {

// The member `name` of `value`, or nullptr when `value` is not an object or
// has no such member. (Looked up in the underlying map, which compares the
// name without copying it; nlohmann's own iterators trip GCC's
// -Wnull-dereference.)
[[nodiscard]] inline const nlohmann::json* json_member(const nlohmann::json& value,
                                                       std::string_view name) {
    if (!value.is_object()) {
        return nullptr;
    }
    const auto& members = value.get_ref<const nlohmann::json::object_t&>();
    const auto found = members.find(name);
    return found == members.end() ? nullptr : &found->second;
}

// The member `name` as a string, or nullptr when it is missing or not a string.
[[nodiscard]] inline const std::string* json_string_member(const nlohmann::json& value,
                                                           std::string_view name) {
    const nlohmann::json* member = json_member(value, name);
    if (member == nullptr || !member->is_string()) {
        return nullptr;
    }
    return &member->get_ref<const std::string&>();
}

}  // namespace zv
