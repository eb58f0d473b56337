#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace zv {

// The texts that say how a JSON value fails to fit what a reader expected, in
// one form for the server's answers and the page's command arguments alike.
// Pure functions; never throw (a string that is not UTF-8 is shown with
// replacement characters).

// How `value` is named in such a text: "null", "boolean `true`",
// "integer `42`", "floating point `1.5`", "string \"a\"" (quoted and escaped
// as JSON, so it stays one line), "sequence", "map", "byte array".
[[nodiscard]] std::string describe_json_value(const nlohmann::json& value);

// "invalid type: <description>, expected <expected>": a value of another kind.
[[nodiscard]] std::string invalid_type_text(const nlohmann::json& value, std::string_view expected);

// "invalid value: <description>, expected <expected>": the right kind, out of range.
[[nodiscard]] std::string invalid_value_text(const nlohmann::json& value,
                                             std::string_view expected);

}  // namespace zv
