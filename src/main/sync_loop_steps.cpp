#include "main/sync_loop_steps.h"

#include <limits>

#include "store/config.h"
#include "store/control_settings.h"
#include "store/local_db.h"

namespace zv {
namespace {

constexpr std::size_t max_tooltip_bytes = 128;
constexpr std::size_t cut_tooltip_bytes = 127;
constexpr std::string_view ellipsis = "\u2026";

bool is_continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U;
}

// Length of the longest prefix of `text` (at most `limit` bytes) that ends on
// a complete UTF-8 character.
std::size_t whole_character_prefix(std::string_view text, std::size_t limit) {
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
    return read_flag(get_config(*db, config_key::sync_paused));
}

std::optional<std::string> current_tooltip(const std::string& db_path) {
    auto db = LocalDb::open(db_path);
    if (!db) {
        return std::nullopt;
    }
    if (read_flag(get_config(*db, config_key::sync_paused))) {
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

nlohmann::ordered_json sync_completed_payload(const SyncResult& result) {
    nlohmann::ordered_json payload;
    payload["bytes_downloaded"] = result.bytes_downloaded;
    payload["errors"] = result.errors;
    payload["files_downloaded"] = result.files_downloaded;
    payload["message"] = result.message;
    return payload;
}

}  // namespace zv
