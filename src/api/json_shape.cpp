/*
 * Scans JSON text once, without building values, and reports the first limit it breaks: nesting
 * depth, value count or string length. Strings are skipped as a unit so that brackets and commas
 * inside them do not count. No failure means only that the limits hold, not that the text is valid
 * JSON.
 */
#include "api/json_shape.h"

#include <cstring>

namespace zv {

std::optional<std::string> json_shape_failure(std::string_view text) {
    std::size_t depth = 0;
    std::size_t values = 0;
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    while (at < end) {
        switch (*at) {
            case '[':
            case '{':
                if (++depth > max_json_depth) {
                    return "JSON nested deeper than " + std::to_string(max_json_depth) + " levels";
                }
                [[fallthrough]];
            case ',':
                // Each opening bracket counts one and each comma one more, so [1,2,3] gives 3 and
                // [] gives 1.
                if (++values > max_json_values) {
                    return "JSON holds more than " + std::to_string(max_json_values) + " values";
                }
                break;
            case ']':
            case '}':
                // A stray closing bracket must not wrap the unsigned depth round to a huge value.
                if (depth > 0) {
                    --depth;
                }
                break;
            case '"': {
                const char* const opening = at;
                // Skip to the closing quote; a backslash escapes the next byte.
                for (++at; at < end; ++at) {
                    const auto* quote = static_cast<const char*>(
                        std::memchr(at, '"', static_cast<std::size_t>(end - at)));
                    if (quote == nullptr) {
                        return std::nullopt;  // unterminated: the parser says so
                    }
                    std::size_t backslashes = 0;
                    // An even run of backslashes is made of escaped pairs, so the quote closes the
                    // string; after an odd run the quote is itself escaped and the search resumes
                    // behind it. Two backslashes close, one does not.
                    for (const char* back = quote; back > at && back[-1] == '\\'; --back) {
                        ++backslashes;
                    }
                    at = quote;
                    if (backslashes % 2 == 0) {
                        break;
                    }
                }
                if (at >= end) {
                    return std::nullopt;  // unterminated: the parser says so
                }
                // Counts the raw bytes between the quotes, escapes included: "ab" gives 3 - 1 = 2.
                if (static_cast<std::size_t>(at - opening) - 1 > max_json_string_bytes) {
                    return "JSON holds a string longer than " +
                           std::to_string(max_json_string_bytes / (std::size_t{1024} * 1024)) +
                           " MiB";
                }
                break;
            }
            default:
                break;
        }
        ++at;
    }
    return std::nullopt;
}

}  // namespace zv
