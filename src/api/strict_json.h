#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace zv {

// Parses `text` as exactly one JSON value (surrounding whitespace allowed).
// Number forms survive in the value: a non-negative integer literal is
// number_unsigned, a negative one number_integer, anything with a fraction or
// exponent, or beyond 64 bits, number_float.
//
// The strict form also rejects an object that names a member twice, which a
// plain parse would silently reduce to its last occurrence. Nothing when the
// text is not such a value, and when its shape is out of bounds
// (json_shape_failure: too deep, too many values) so that no answer can make
// the tree outgrow a bounded memory. Thread-safe (pure).
[[nodiscard]] std::optional<nlohmann::json> parse_strict_json(std::string_view text);

// The lenient form: a repeated member keeps its last occurrence.
[[nodiscard]] std::optional<nlohmann::json> parse_json(std::string_view text);

}  // namespace zv
