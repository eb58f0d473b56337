/*
 * Turns JSON text into a document, or nothing when it is refused, in a strict and a lenient form.
 * Both check the shape first, so an oversized text never reaches the parser, and both report bad
 * syntax without exceptions. Only the strict form also refuses an object that repeats a member
 * name.
 */
#include "api/strict_json.h"

#include <set>
#include <string>
#include <vector>

#include "api/json_shape.h"

namespace zv {

std::optional<nlohmann::json> parse_strict_json(std::string_view text) {
    if (json_shape_failure(text)) {
        return std::nullopt;
    }
    // The parser callback sees every key of every object as it is read; the
    // member names of each open object are kept to spot a repeated one.
    std::vector<std::set<std::string, std::less<>>> open_objects;
    bool repeated = false;
    const nlohmann::json::parser_callback_t watch =
        [&](int /*depth*/, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
            switch (event) {
                case nlohmann::json::parse_event_t::object_start:
                    open_objects.emplace_back();
                    break;
                case nlohmann::json::parse_event_t::object_end:
                    if (!open_objects.empty()) {
                        open_objects.pop_back();
                    }
                    break;
                case nlohmann::json::parse_event_t::key:
                    // Names are compared within the innermost open object only:
                    // {"a":1,"b":{"a":2}} passes, while {"a":1,"a":2} sets `repeated`.
                    if (!open_objects.empty() &&
                        !open_objects.back().insert(parsed.get<std::string>()).second) {
                        repeated = true;
                    }
                    break;
                default:
                    break;
            }
            // Returning true keeps every value; false would drop the element from the result, not
            // stop the parse. A repeat is therefore noted in `repeated` and judged after the
            // parse.
            return true;
        };
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), watch,
                                                 /*allow_exceptions=*/false);
    if (value.is_discarded() || repeated) {
        return std::nullopt;
    }
    return value;
}

// Accepts repeated names, where the last value wins: {"a":1,"a":2} gives a = 2.
std::optional<nlohmann::json> parse_json(std::string_view text) {
    if (json_shape_failure(text)) {
        return std::nullopt;
    }
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr,
                                                 /*allow_exceptions=*/false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace zv
