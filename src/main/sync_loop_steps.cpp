/*
 * Supplies the single steps of a loop pass: functions that read or write the store, and others
 * that only compute on their arguments. Each store function opens the database itself, so calls
 * share no connection, and when that fails it returns a fallback or does nothing. After a run,
 * read_signed_in() feeds run_health(), whose value goes to health_notice(), while
 * read_disk_shortage() feeds disk_space_notice().
 */
#include "main/sync_loop_steps.h"

#include <limits>

#include "platform/local_time.h"
#include "store/config.h"
#include "store/local_db.h"
#include "store/records.h"
#include "store/run_failures.h"
#include "store/settings_table.h"
#include "store/stored_connection.h"

namespace zv {
namespace {

// Both sizes count bytes, not characters. The first decides whether a text is cut, the second how
// much of it may stay before the ellipsis is added.
constexpr std::size_t max_tooltip_bytes = 128;
constexpr std::size_t cut_tooltip_bytes = 127;
constexpr std::string_view ellipsis = "\u2026";

// In UTF-8 a continuation byte has the top bits 10: 0x82 masked with 0xC0 gives 0x80 and matches,
// while the lead byte 0xE2 gives 0xC0 and does not.
bool is_continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U;
}

// Length of the longest prefix of `text` (at most `limit` bytes) that ends on
// a complete UTF-8 character.
std::size_t whole_character_prefix(std::string_view text, std::size_t limit) {
    // With a three-byte character at bytes 125 to 127 and a limit of 127, `end` steps from 127
    // over 126 to 125, so the whole character is left out. The size check keeps a limit at or past
    // the end from being used as an index.
    std::size_t end = limit;
    // Step back to the lead byte of the character that byte `limit` belongs to.
    while (end > 0 && end < text.size() && is_continuation_byte(text[end])) {
        --end;
    }
    return end;
}

}  // namespace

std::uint64_t read_loop_interval_minutes(const std::string& db_path) {
    auto db = LocalDb::open(db_path);
    if (!db) {
        return default_interval_minutes;
    }
    return read_interval_minutes_u64(get_config(*db, config_key::interval_minutes));
}

bool read_loop_paused(const std::string& db_path) {
    auto db = LocalDb::open(db_path);
    if (!db) {
        return false;
    }
    return read_flag_setting(*db, setting::sync_paused);
}

std::optional<std::string> current_tooltip(const std::string& db_path) {
    auto db = LocalDb::open(db_path);
    if (!db) {
        return std::nullopt;
    }
    if (read_flag_setting(*db, setting::sync_paused)) {
        return std::string(paused_tooltip);
    }
    auto message = get_config(*db, config_key::last_sync_message);
    if (!message) {
        return std::nullopt;
    }
    return tray_tooltip_text(*message);
}

std::chrono::milliseconds loop_wait(std::uint64_t interval_minutes) {
    using std::chrono::milliseconds;
    constexpr std::uint64_t ms_per_minute = 60'000;
    constexpr auto max_ms = static_cast<std::uint64_t>(milliseconds::max().count());
    // Checked before multiplying, because the unsigned product would wrap and could give a short
    // wait. An interval of 15 gives 900,000 ms; 0 gives 0 ms, which is raised to 1,000 ms below.
    if (interval_minutes > max_ms / ms_per_minute) {
        return milliseconds::max();
    }
    const milliseconds wait(static_cast<milliseconds::rep>(interval_minutes * ms_per_minute));
    return std::max<milliseconds>(wait, min_loop_wait);
}

void store_last_sync_message(const std::string& db_path, const std::string& message) {
    auto db = LocalDb::open(db_path);
    if (!db) {
        return;
    }
    (void)set_config(*db, config_key::last_sync_message, message);
}

std::string tray_tooltip_text(std::string_view message) {
    if (message.size() <= max_tooltip_bytes) {
        return std::string(message);
    }
    std::string text(message.substr(0, whole_character_prefix(message, cut_tooltip_bytes)));
    text += ellipsis;
    return text;
}

std::optional<std::string> store_next_sync_time(const std::string& db_path,
                                                std::chrono::milliseconds wait) {
    auto db = LocalDb::open(db_path);
    if (!db) {
        return std::nullopt;
    }
    const auto now = std::chrono::system_clock::now();
    // Compares with the time left on the clock, because adding loop_wait()'s milliseconds::max()
    // to `now` would overflow. The key is deleted so that an earlier pass's due time does not stay
    // behind.
    if (wait >= std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::time_point::max() - now)) {
        (void)delete_config(*db, config_key::next_sync_time);
        return std::nullopt;
    }
    std::string due = format_local_time(now + wait);
    // The time is returned only once it is stored, so the caller does not announce a time that the
    // store lacks.
    if (!set_config(*db, config_key::next_sync_time, due)) {
        return std::nullopt;
    }
    return due;
}

void clear_next_sync_time(const std::string& db_path) {
    auto db = LocalDb::open(db_path);
    if (db) {
        (void)delete_config(*db, config_key::next_sync_time);
    }
}

bool read_notify_setting(const std::string& db_path) {
    auto db = LocalDb::open(db_path);
    return !db || read_flag_setting(*db, setting::notify_sync_changes);
}

bool read_signed_in(const std::string& db_path) {
    auto db = LocalDb::open(db_path);
    if (!db) {
        return true;
    }
    return stored_connection(*db, EmptyStoredValue::counts_as_missing).has_value();
}

RunHealth run_health(const SyncResult& result, bool signed_in) {
    // Errors are tested first, so a run with errors counts as failing even without a sign-in.
    if (result.errors > 0) {
        return RunHealth::failing;
    }
    return signed_in ? RunHealth::clean : RunHealth::signed_out;
}

std::optional<HealthNotice> health_notice(RunHealth last, RunHealth now,
                                          const std::string& message) {
    std::string_view title;
    if (now == last) {
        return std::nullopt;
    }
    if (now == RunHealth::failing) {
        title = failing_notice_title;
    } else if (last != RunHealth::failing) {
        // `now` is not failing here, so what remains is a change between clean and signed_out,
        // which stays silent. For runs that end failing, signed_out, clean, the second gives the
        // sign-in notice and the third gives nothing.
        return std::nullopt;
    } else if (now == RunHealth::clean) {
        title = recovered_notice_title;
    } else {
        title = sign_in_notice_title;
    }
    return HealthNotice{.title = std::string(title), .body = message};
}

std::optional<std::string> read_disk_shortage(const std::string& db_path) {
    auto db = LocalDb::open(db_path);
    if (!db) {
        return std::nullopt;
    }
    const auto runs = list_sync_log(*db, 1);
    // Only one row was asked for: if that run has no finish time yet, the answer is nullopt and
    // not an older run's shortage.
    if (!runs || runs->empty() || !runs->front().finished_at) {
        return std::nullopt;
    }
    const auto rows = list_failure_rows(*db, runs->front().id);
    if (!rows) {
        return std::nullopt;
    }
    // The first matching row wins, so a run with several such failures still yields one text.
    for (const FailureRow& row : *rows) {
        if (row.kind == FailureKind::disk_reserve) {
            return row.error;
        }
    }
    return std::nullopt;
}

std::optional<HealthNotice> disk_space_notice(bool was_short,
                                              const std::optional<std::string>& shortage) {
    // For runs that are short, short, not short, short, the first and the fourth give a notice.
    if (was_short || !shortage) {
        return std::nullopt;
    }
    return HealthNotice{.title = std::string(disk_space_notice_title), .body = *shortage};
}

nlohmann::ordered_json sync_scheduled_payload(const std::optional<std::string>& due) {
    nlohmann::ordered_json payload;
    // The key is present even without a due time, so a listener finds null and not a missing
    // field.
    payload["next_sync_time"] =
        due ? nlohmann::ordered_json(*due) : nlohmann::ordered_json(nullptr);
    return payload;
}

nlohmann::ordered_json sync_completed_payload(const SyncResult& result) {
    nlohmann::ordered_json payload;
    // ordered_json keeps the order of insertion, so the order of these lines is the order of the
    // payload.
    payload["bytes_downloaded"] = result.bytes_downloaded;
    payload["errors"] = result.errors;
    payload["files_downloaded"] = result.files_downloaded;
    payload["message"] = result.message;
    return payload;
}

}  // namespace zv
