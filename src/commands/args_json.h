#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace zv {

// The most bytes of JSON text one call's arguments may take. The largest real
// arguments are a few paths, a password and a search of 256 characters; a
// megabyte leaves room for any of them while keeping what a caller can make
// the reader hold small.
inline constexpr std::size_t max_args_json_bytes = std::size_t{1024} * 1024;

// Reads one call's arguments from JSON text, as every transport hands them to
// the dispatcher (the page's bridge, the command-line tool). The text is
// refused before any value is built when it is longer than
// max_args_json_bytes or its shape crosses the bounds every JSON the agent
// reads keeps (api/json_shape.h: depth, values, string length), so no input
// can make the reader allocate more than a few times that size. A number is
// kept in the form it was written (a non-negative integer unsigned, a negative
// one signed, anything with a fraction or exponent floating point); one that
// no 64-bit value can hold is refused rather than rounded. A repeated member
// keeps its last occurrence.
//
// Failure text, the first that applies:
//   "more than 1 MiB of JSON"
//   the shape's text: "JSON nested deeper than 64 levels",
//     "JSON holds more than 250000 values", "JSON holds a string longer than 1 MiB"
//   "number `{as written}` does not fit in 64 bits"   (1e400, -1e400,
//     18446744073709551616; a long number is cut after 40 characters and "…")
//   the JSON reader's syntax error, such as "parse error at line 1, column 2:
//     syntax error while parsing object key - invalid literal; last read: '{l';
//     expected string literal" (also for text that is not UTF-8; bytes outside
//     ASCII in the quoted input show as "?")
// Thread-safe (pure).
[[nodiscard]] std::expected<nlohmann::json, std::string> read_args_json(std::string_view text);

}  // namespace zv
