/*
 * Builds mismatch messages: a switch over the value's stored type gives its description, and the
 * two message functions differ only in the prefix they put before it.
 */
#include "api/json_mismatch.h"

namespace zv {

std::string describe_json_value(const nlohmann::json& value) {
    using Kind = nlohmann::json::value_t;
    switch (value.type()) {
        case Kind::null:
            return "null";
        case Kind::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Kind::number_integer:
        case Kind::number_unsigned:
            return "integer `" + value.dump() + "`";
        case Kind::number_float:
            return "floating point `" + value.dump() + "`";
        case Kind::string:
            // The replace handler is needed because dump() by default throws on a string that is
            // not valid UTF-8; the indent of -1 adds no line breaks.
            return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        case Kind::array:
            return "sequence";
        case Kind::object:
            return "map";
        case Kind::binary:
            return "byte array";
        case Kind::discarded:
            // Leaves the switch for the fallback text after it.
            break;
    }
    return "unknown value";
}

std::string invalid_type_text(const nlohmann::json& value, std::string_view expected) {
    return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

std::string invalid_value_text(const nlohmann::json& value, std::string_view expected) {
    return "invalid value: " + describe_json_value(value) + ", expected " + std::string(expected);
}

}  // namespace zv
