#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "store/config.h"
#include "store/local_db.h"
#include "store/ping_address.h"

namespace zv {

// The settings a user changes, one row each: its key of sync_config, its type,
// what it reads as when absent, and which commands reach it. The commands
// that answer or change settings (get_sync_settings, set_sync_setting,
// save_app_config) walk this table, and every other reader asks it for the
// row's value, so that a new setting is one row here. The connection's own
// keys (server_url, sync_path, interval_minutes, the token, ...) are not
// settings of this kind: they are written only by a sign-in.

// A setting's value: on or off, a count (an unsigned 32-bit integer),
// nullptr for "automatic", a count whose value the agent works out itself
// where it is used, or a text.
using SettingValue = std::variant<bool, std::uint32_t, std::nullptr_t, std::string>;

// What a row reads as when its value is absent or unreadable: the values of
// SettingValue without a text, so that the table stays a constant (a text
// row's fallback is nullptr, read as "").
using SettingFallback = std::variant<bool, std::uint32_t, std::nullptr_t>;

enum class SettingType {
    // Stored as "true" or "false". Only the stored text of the other value
    // than the fallback changes it, so that an absent or damaged value keeps
    // the usual behaviour.
    flag,
    // Stored as decimal digits (at most one leading "+" is also read) that fit
    // 32 bits; any other text reads as the fallback.
    count,
    // Stored as the text itself; an absent value reads as "", which is never
    // stored (the key is deleted). Its row's fallback is nullptr.
    text,
};

// Whether a text may be stored for a text setting: nothing when it may, else
// the sentence the user sees. Pure.
using SettingTextCheck = std::expected<void, std::string> (*)(std::string_view text);

struct SettingRow {
    std::string_view key;
    SettingType type = SettingType::flag;
    // What an absent or unreadable value reads as: a bool for a flag; a
    // count, or nullptr (automatic) for a count; nullptr for a text (read as "").
    SettingFallback fallback;
    // Answered by get_sync_settings and changed by set_sync_setting (in the
    // table's order), applied at once without signing in again.
    bool changed_at_once = false;
    // save_app_config's optional argument that also sets it, "" for none.
    std::string_view save_argument;
    // A text setting's check of a new value (null: any text).
    SettingTextCheck check_text = nullptr;
    // The smallest count set_sync_setting takes (0: any).
    std::uint32_t least = 0;
};

namespace setting {
// The background loop makes no runs (a manual run still does).
inline constexpr SettingRow sync_paused{config_key::sync_paused, SettingType::flag, false, true,
                                        ""};
// KiB per second for all downloads of a run together; 0 = no limit.
inline constexpr SettingRow download_limit_kib{config_key::download_limit_kib, SettingType::count,
                                               std::uint32_t{0}, true, "downloadLimitKib"};
// Closing the window hides it to the tray when a tray host exists.
inline constexpr SettingRow close_to_tray{config_key::close_to_tray, SettingType::flag, false, true,
                                          ""};
// An autostart entry starts the program with the session.
inline constexpr SettingRow start_at_login{config_key::start_at_login, SettingType::flag, false,
                                           true, ""};
// Downloads are checked against the server's file_hash.
inline constexpr SettingRow verify_downloads{config_key::verify_downloads, SettingType::flag, true,
                                             true, "verifyDownloads"};
// A desktop notification tells when background runs start failing and when
// they recover.
inline constexpr SettingRow notify_sync_changes{config_key::notify_sync_changes, SettingType::flag,
                                                true, false, "notifySyncChanges"};
// An outside monitor's address that each background run reports to ("" = none).
inline constexpr SettingRow health_ping_url{
    config_key::health_ping_url, SettingType::text, nullptr, true, "", &check_health_ping_url};
// MiB a run keeps free on the sync folder's file system: a download that
// would leave less is not started; 0 = no reserve; automatic = the smaller of
// 2 GiB and a tenth of the file system (sync/disk_guard.h).
inline constexpr SettingRow min_free_mib{config_key::min_free_mib, SettingType::count, nullptr,
                                         true, ""};
// Each downloaded file's container is read through in the background, to
// tell whether it could really be restored ("Test archives after download").
inline constexpr SettingRow test_archives{config_key::test_archives, SettingType::flag, true, true,
                                          ""};
// Old versions are removed after a run by the policy of the rows below
// (sync/retention_policy.h); off, every downloaded file is kept.
inline constexpr SettingRow retention_enabled{config_key::retention_enabled, SettingType::flag,
                                              false, true, ""};
// The newest versions of each feed that are always kept, at least one.
inline constexpr SettingRow keep_last{
    config_key::keep_last, SettingType::count, std::uint32_t{3}, true, "", nullptr, 1};
// One version a day for this many days, a week for weeks, a month for months.
inline constexpr SettingRow keep_daily{config_key::keep_daily, SettingType::count, std::uint32_t{0},
                                       true, ""};
inline constexpr SettingRow keep_weekly{config_key::keep_weekly, SettingType::count,
                                        std::uint32_t{0}, true, ""};
inline constexpr SettingRow keep_monthly{config_key::keep_monthly, SettingType::count,
                                         std::uint32_t{0}, true, ""};
// MiB the recorded files of the sync folder may take before the oldest
// versions kept only for a period go too; 0 = no budget.
inline constexpr SettingRow max_folder_mib{config_key::max_folder_mib, SettingType::count,
                                           std::uint32_t{0}, true, ""};
}  // namespace setting

inline constexpr std::array settings_table{
    setting::sync_paused,       setting::download_limit_kib, setting::close_to_tray,
    setting::start_at_login,    setting::verify_downloads,   setting::notify_sync_changes,
    setting::health_ping_url,   setting::min_free_mib,       setting::test_archives,
    setting::retention_enabled, setting::keep_last,          setting::keep_daily,
    setting::keep_weekly,       setting::keep_monthly,       setting::max_folder_mib,
};

// The row of `key` among the settings changed at once, or null. Pure.
[[nodiscard]] const SettingRow* find_changed_at_once(std::string_view key);

// What `text` (a stored value, nullopt when absent) reads as for `row`. Pure.
[[nodiscard]] SettingValue read_setting(const SettingRow& row,
                                        const std::optional<std::string>& text);
// The stored value of `row` in an open store, read as above. Never fails: a
// failed read is an absent value.
[[nodiscard]] SettingValue read_setting(LocalDb& db, const SettingRow& row);
// The same for a flag (false when `row` is not one).
[[nodiscard]] bool read_flag_setting(LocalDb& db, const SettingRow& row);
// The same for a count: nullopt for automatic (and when `row` is not a count).
[[nodiscard]] std::optional<std::uint32_t> read_count_setting(LocalDb& db, const SettingRow& row);
// The same for a text: "" when absent (and when `row` is not a text).
[[nodiscard]] std::string read_text_setting(LocalDb& db, const SettingRow& row);

// The stored form of an on/off value: "true" or "false".
[[nodiscard]] std::string_view flag_text(bool on);

// Stores `value` under the row's key: a flag as flag_text, a count in decimal
// digits, a text as it is; automatic and "" delete the key. In one statement.
// Failure texts: SQLite's error text.
[[nodiscard]] std::expected<void, std::string> write_setting(LocalDb& db, const SettingRow& row,
                                                             const SettingValue& value);

}  // namespace zv
