#include "commands/sync_due.h"

#include "platform/local_time.h"
#include "store/config.h"
#include "store/records.h"
#include "store/settings_table.h"
#include "store/stored_connection.h"

namespace zv {

bool is_sync_due(LocalDb& db, std::chrono::system_clock::time_point now) {
    if (!stored_connection(db, EmptyStoredValue::counts_as_missing) ||
        read_flag_setting(db, setting::sync_paused)) {
        return false;
    }
    auto newest = list_sync_log(db, 1);
    if (!newest) {
        return false;
    }
    if (newest->empty()) {
        return true;
    }
    const std::uint64_t minutes =
        read_interval_minutes_u64(get_config(db, config_key::interval_minutes));
    // An interval longer than the clock can count back is never over.
    constexpr std::uint64_t max_minutes = 100ULL * 366 * 24 * 60;
    if (minutes > max_minutes) {
        return false;
    }
    const auto interval = std::chrono::minutes(static_cast<std::chrono::minutes::rep>(minutes));
    // Both are local time texts of one form ("2024-05-01 14:03:09"), which
    // sort as the times they name.
    return newest->front().started_at <= format_local_time(now - interval);
}

}  // namespace zv
