#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

// The deepest nesting of arrays and objects an answer may have. The records of
// this API are three levels deep; a deeper answer is not one of ours.
inline constexpr std::size_t max_json_depth = 64;

// The most values an answer may hold, counted as its arrays and objects plus
// the commas between their elements (a value is never counted twice; a
// scalar alone in its container is not counted). A decoded document costs
// far more memory than its text: 16 MiB of "[]," would otherwise become
// hundreds of MiB of tree. A listing page holds about a thousand values and a
// list of servers a dozen per server.
inline constexpr std::size_t max_json_values = 250'000;

// The longest string an answer may hold, in bytes of its JSON text. Names,
// hashes and paths are far shorter; one huge string costs the strict parser
// three copies of itself (the body, its token buffer, the value).
inline constexpr std::size_t max_json_string_bytes = std::size_t{1024} * 1024;

// Reads the shape of a JSON text in one pass, without building anything, so
// that an answer too deep or too large to decode is refused before a parser
// allocates for it. Strings (with their escapes) are skipped; nothing else is
// validated, which is the parsers' business.
// Gives nothing when the shape is within bounds; otherwise the description
// that follows "Parse error: ", the first bound crossed:
//   "JSON nested deeper than 64 levels";
//   "JSON holds more than 250000 values";
//   "JSON holds a string longer than 1 MiB".
// Thread-safe (pure).
[[nodiscard]] std::optional<std::string> json_shape_failure(std::string_view text);

}  // namespace zv
