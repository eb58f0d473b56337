/*
 * Reads typed arguments out of one call's JSON payload and words each refusal in a common form.
 * The typed readers get their value through find, which settles a bytes payload or a missing key
 * before type and range are checked. The optional readers ask absent_or_null first, while
 * nullable_u32 starts with find so that an absent key still fails. Nothing is converted between
 * JSON types: neither the string "5" nor 5.0 passes as an integer.
 */
#include "commands/command_args.h"

#include <algorithm>
#include <limits>

#include "api/json_mismatch.h"

namespace zv {

CommandArgs::CommandArgs(const nlohmann::json& args, bool bytes_payload, std::string_view command)
    : args_(args), bytes_payload_(bytes_payload), command_(command) {}

std::string CommandArgs::failure(std::string_view key, std::string_view detail) const {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command_;
    text += "`: ";
    text += detail;
    return text;
}

std::expected<const nlohmann::json*, std::string> CommandArgs::find(std::string_view key) const {
    // Tested before the lookup, so a bytes payload is reported as such whatever args_ holds.
    if (bytes_payload_) {
        return std::unexpected(failure(key, "command " + std::string(command_) +
                                                " expected a value for key " + std::string(key) +
                                                " but the IPC call used a bytes payload"));
    }
    // An array, a number or null has no keys, so it ends in the same missing-key failure as an
    // object without this key.
    if (args_.is_object()) {
        const auto it = args_.find(key);
        if (it != args_.end()) {
            // Points into args_ and is not a copy, so it must not be used after the arguments
            // change or go away.
            return &*it;
        }
    }
    return std::unexpected(failure(
        key, "command " + std::string(command_) + " missing required key " + std::string(key)));
}

std::expected<std::string, std::string> CommandArgs::text(std::string_view key) const {
    const auto value = find(key);
    if (!value) {
        return std::unexpected(value.error());
    }
    if (!(*value)->is_string()) {
        return std::unexpected(failure(key, invalid_type_text(**value, "a string")));
    }
    return (*value)->get<std::string>();
}

std::expected<std::string, std::string> CommandArgs::bounded_text(
    std::string_view key, std::size_t max_characters) const {
    auto value = text(key);
    if (!value) {
        return value;
    }
    // Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx). "é" is the bytes
    // C3 A9 and only C3 counts, giving 1. The limit is therefore not a byte limit: 256 characters
    // can take up to 1024 bytes.
    const auto characters = static_cast<std::size_t>(std::ranges::count_if(
        *value, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    if (characters > max_characters) {
        return std::unexpected(failure(key, "invalid length " + std::to_string(characters) +
                                                ", expected a string of at most " +
                                                std::to_string(max_characters) + " characters"));
    }
    return value;
}

std::expected<CommandArgs::Page, std::string> CommandArgs::page() const {
    // Any i64 is accepted for both figures, negative ones included; no paging bounds are applied
    // here.
    const auto limit = i64("limit");
    if (!limit) {
        return std::unexpected(limit.error());
    }
    const auto offset = i64("offset");
    if (!offset) {
        return std::unexpected(offset.error());
    }
    return Page{.limit = *limit, .offset = *offset};
}

std::expected<std::int64_t, std::string> CommandArgs::i64(std::string_view key) const {
    const auto value = find(key);
    if (!value) {
        return std::unexpected(value.error());
    }
    const nlohmann::json& v = **value;
    // is_number_integer() is also true for unsigned values, so these are left to the branch below.
    // Read directly as signed, 9223372036854775808 would turn negative instead of being refused.
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        return v.get<std::int64_t>();
    }
    if (v.is_number_unsigned()) {
        // The reader keeps non-negative integers unsigned; above INT64_MAX they do not fit.
        const auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::unexpected(failure(key, invalid_value_text(v, "i64")));
        }
        return static_cast<std::int64_t>(n);
    }
    // Floating point values arrive here too, so 1.0 is an invalid type even though it is a whole
    // number.
    return std::unexpected(failure(key, invalid_type_text(v, "i64")));
}

std::expected<std::uint32_t, std::string> CommandArgs::u32(std::string_view key) const {
    const auto value = find(key);
    if (!value) {
        return std::unexpected(value.error());
    }
    const nlohmann::json& v = **value;
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        // 4294967295 passes and 4294967296 is refused; without this test the cast below would turn
        // the latter into 0.
        if (n > std::numeric_limits<std::uint32_t>::max()) {
            return std::unexpected(failure(key, invalid_value_text(v, "u32")));
        }
        return static_cast<std::uint32_t>(n);
    }
    if (v.is_number_integer()) {
        // Held signed: negative when parsed, either sign when built in code.
        const auto n = v.get<std::int64_t>();
        // The limit is widened to std::int64_t so that both comparisons stay signed and -1 is seen
        // as negative.
        if (n < 0 || n > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
            return std::unexpected(failure(key, invalid_value_text(v, "u32")));
        }
        return static_cast<std::uint32_t>(n);
    }
    return std::unexpected(failure(key, invalid_type_text(v, "u32")));
}

bool CommandArgs::absent_or_null(std::string_view key) const {
    if (bytes_payload_) {
        // Answering true would let the optional readers return nullopt for a bytes payload, as if
        // the key had merely been left out.
        return false;  // find() words the bytes-payload failure
    }
    // A payload that is not an object thus leaves optional keys unset, while a required key fails
    // on the same payload.
    if (!args_.is_object()) {
        return true;
    }
    const auto it = args_.find(key);
    return it == args_.end() || it->is_null();
}

std::expected<std::optional<std::int64_t>, std::string> CommandArgs::optional_i64(
    std::string_view key) const {
    if (absent_or_null(key)) {
        return std::nullopt;
    }
    return i64(key);
}

std::expected<std::optional<std::uint32_t>, std::string> CommandArgs::optional_u32(
    std::string_view key) const {
    if (absent_or_null(key)) {
        return std::nullopt;
    }
    const auto value = u32(key);
    if (!value) {
        return std::unexpected(value.error());
    }
    return *value;
}

std::expected<std::optional<std::uint32_t>, std::string> CommandArgs::nullable_u32(
    std::string_view key) const {
    // Looking the key up first is what makes absence a failure. By the time optional_u32 is called
    // the key is present and not null, so only the u32 checks remain.
    const auto value = find(key);
    if (!value) {
        return std::unexpected(value.error());
    }
    if ((*value)->is_null()) {
        return std::nullopt;
    }
    return optional_u32(key);
}

std::expected<std::optional<bool>, std::string> CommandArgs::optional_bool(
    std::string_view key) const {
    if (absent_or_null(key)) {
        return std::nullopt;
    }
    const auto value = boolean(key);
    if (!value) {
        return std::unexpected(value.error());
    }
    // A given false comes back as an optional holding false, which is itself true in a condition;
    // callers must look at the value to tell it from an absent key.
    return *value;
}

std::expected<bool, std::string> CommandArgs::boolean(std::string_view key) const {
    const auto value = find(key);
    if (!value) {
        return std::unexpected(value.error());
    }
    // Only JSON true and false pass; 0, 1 and "true" are refused as the wrong type.
    if (!(*value)->is_boolean()) {
        return std::unexpected(failure(key, invalid_type_text(**value, "a boolean")));
    }
    return (*value)->get<bool>();
}

}  // namespace zv
