#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "store/local_db.h"

namespace zv {

// The keys of the sync_config table, with those of the settings table
// (store/settings_table.h, where a new setting names its key in its row). No
// other key is read or written.
namespace config_key {
inline constexpr std::string_view server_url = "server_url";
inline constexpr std::string_view username = "username";
inline constexpr std::string_view sync_path = "sync_path";
inline constexpr std::string_view interval_minutes = "interval_minutes";
inline constexpr std::string_view desktop_token = "desktop_token";
inline constexpr std::string_view token_expires_at = "token_expires_at";
inline constexpr std::string_view last_sync_time = "last_sync_time";
inline constexpr std::string_view last_sync_message = "last_sync_message";
// When the background loop's next run is due (local time text), written by the
// loop as each wait begins.
inline constexpr std::string_view next_sync_time = "next_sync_time";
// When the stored token was received (local time text), so that a refusal the
// server gave before it is not taken for a refusal of this sign-in.
inline constexpr std::string_view signed_in_at = "signed_in_at";
// The backup feeds last told to be late (JSON: [{"key", "name"}, …]), so
// that a late feed is told once, not at every start of the program.
inline constexpr std::string_view late_feeds_told = "late_feeds_told";
// Settings of the table that other code also names: what each means, its
// type and its default are in store/settings_table.h.
inline constexpr std::string_view verify_downloads = "verify_downloads";
inline constexpr std::string_view notify_sync_changes = "notify_sync_changes";
inline constexpr std::string_view sync_paused = "sync_paused";
inline constexpr std::string_view download_limit_kib = "download_limit_kib";
inline constexpr std::string_view close_to_tray = "close_to_tray";
inline constexpr std::string_view start_at_login = "start_at_login";
inline constexpr std::string_view health_ping_url = "health_ping_url";
inline constexpr std::string_view min_free_mib = "min_free_mib";
inline constexpr std::string_view test_archives = "test_archives";
inline constexpr std::string_view retention_enabled = "retention_enabled";
inline constexpr std::string_view keep_last = "keep_last";
inline constexpr std::string_view keep_daily = "keep_daily";
inline constexpr std::string_view keep_weekly = "keep_weekly";
inline constexpr std::string_view keep_monthly = "keep_monthly";
inline constexpr std::string_view max_folder_mib = "max_folder_mib";
}  // namespace config_key

// The interval used whenever interval_minutes is absent or unreadable.
inline constexpr std::uint32_t default_interval_minutes = 15;

// The value stored under `key`, or nullopt when there is no row. Every failure
// (prepare, bind, step, a non-text value) also gives nullopt: never an error.
// desktop_token is unprotected here; a stored token that cannot be opened reads as absent.
[[nodiscard]] std::optional<std::string> get_config(LocalDb& db, std::string_view key);

// Inserts or replaces the value of `key` in one statement.
// desktop_token is protected before it is stored.
// Failure texts: SQLite's error text, or the protector's.
[[nodiscard]] std::expected<void, std::string> set_config(LocalDb& db, std::string_view key,
                                                          std::string_view value);

// Deletes `key`; deleting a key that does not exist succeeds.
// Failure texts: SQLite's error text.
[[nodiscard]] std::expected<void, std::string> delete_config(LocalDb& db, std::string_view key);

// Readers of interval_minutes: the text counts only when it is decimal digits
// with at most one leading "+" and fits the reader's width; anything else
// (absent, empty, "-5", " 5", "5.0", overflow) gives 15.
[[nodiscard]] std::uint32_t read_interval_minutes_u32(const std::optional<std::string>& text);
[[nodiscard]] std::uint64_t read_interval_minutes_u64(const std::optional<std::string>& text);

}  // namespace zv
