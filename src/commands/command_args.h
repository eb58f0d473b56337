#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

// Decodes the arguments of one call, one key at a time. A command asks for its
// keys in its table order and stops at the first failure, so only that one is
// reported.
//
// Every failure text has the form
//   "invalid args `{key}` for command `{command}`: {detail}"
// where the detail is one of
//   "command {command} missing required key {key}"            (key absent, or
//                                                               the payload is not an object)
//   "command {command} expected a value for key {key} but the IPC call used a bytes payload"
//   "invalid type: {found}, expected {type}"                  (wrong JSON type)
//   "invalid value: integer `{n}`, expected {type}"           (integer out of range)
//   "invalid length {n}, expected a string of at most {max} characters"  (too long)
// with {found} one of: null, boolean `true`, integer `5`, floating point `10.5`,
// string "x", sequence, map; and {type} one of: a string, i64, u32, a boolean.
//
// Keys that are not asked for are ignored. Holds references to the call's
// arguments and the command name: both must outlive the reader. Not thread-safe
// (but holds no state of its own beyond the references).
class CommandArgs {
  public:
    CommandArgs(const nlohmann::json& args, bool bytes_payload, std::string_view command);

    // A JSON string.
    [[nodiscard]] std::expected<std::string, std::string> text(std::string_view key) const;
    // A JSON string of at most `max_characters` characters (each UTF-8
    // sequence counts as one, as the page's text fields count them).
    [[nodiscard]] std::expected<std::string, std::string> bounded_text(
        std::string_view key, std::size_t max_characters) const;
    // A JSON integer from -9223372036854775808 to 9223372036854775807.
    [[nodiscard]] std::expected<std::int64_t, std::string> i64(std::string_view key) const;
    // A page of a list: `limit` then `offset`, each an i64 (the first failure,
    // in that order).
    struct Page {
        std::int64_t limit = 0;
        std::int64_t offset = 0;
    };
    [[nodiscard]] std::expected<Page, std::string> page() const;
    // A JSON integer from 0 to 4294967295.
    [[nodiscard]] std::expected<std::uint32_t, std::string> u32(std::string_view key) const;
    // Absent or null gives nullopt; anything else must be a u32.
    [[nodiscard]] std::expected<std::optional<std::uint32_t>, std::string> optional_u32(
        std::string_view key) const;
    // Null gives nullopt; absent is the missing-key failure; anything else
    // must be a u32.
    [[nodiscard]] std::expected<std::optional<std::uint32_t>, std::string> nullable_u32(
        std::string_view key) const;
    // A JSON boolean.
    [[nodiscard]] std::expected<bool, std::string> boolean(std::string_view key) const;
    // Absent or null gives nullopt; anything else must be an i64.
    [[nodiscard]] std::expected<std::optional<std::int64_t>, std::string> optional_i64(
        std::string_view key) const;
    // Absent or null gives nullopt; anything else must be a JSON boolean.
    [[nodiscard]] std::expected<std::optional<bool>, std::string> optional_bool(
        std::string_view key) const;

  private:
    // True when `key` is absent or null (and the payload is an object or
    // anything else that counts as one without keys).
    [[nodiscard]] bool absent_or_null(std::string_view key) const;
    // The value under `key`, or the missing-key / bytes-payload failure.
    [[nodiscard]] std::expected<const nlohmann::json*, std::string> find(
        std::string_view key) const;
    [[nodiscard]] std::string failure(std::string_view key, std::string_view detail) const;

    const nlohmann::json& args_;
    bool bytes_payload_;
    std::string_view command_;
};

}  // namespace zv
