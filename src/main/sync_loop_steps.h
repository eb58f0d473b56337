#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "sync/sync_result.h"

namespace zv {

// The steps of one pass of the background sync loop, each free of any GUI.

// interval_minutes as the loop reads it before each wait: opens the store at
// `db_path`, reads the key and closes the store. 15 when the store cannot be
// opened, the key is absent or its text is not an unsigned 64-bit decimal
// number (at most one leading "+"). Blocks on the store: not for the GUI thread.
[[nodiscard]] std::uint64_t read_loop_interval_minutes(const std::string& db_path);

// Whether the user paused the background loop (key sync_paused is "true"):
// opens the store at `db_path`, reads the key and closes the store. A store
// that cannot be opened reads as not paused, so a broken store never silently
// stops syncing. Blocks on the store: not for the GUI thread.
[[nodiscard]] bool read_loop_paused(const std::string& db_path);

// The tray's tooltip while the loop is paused.
inline constexpr std::string_view paused_tooltip = "Syncing is paused";

// The tooltip the tray should show now: paused_tooltip while paused, else
// the stored last_sync_message (nullopt when there is none: the tooltip stays).
// Blocks on the store: not for the GUI thread.
[[nodiscard]] std::optional<std::string> current_tooltip(const std::string& db_path);

// The shortest time between the end of a run and the start of the next: with
// an interval of 0 a run that fails at once would otherwise follow itself
// without pause, spinning a core and rewriting the store.
inline constexpr std::chrono::seconds min_loop_wait{1};

// How long the loop waits for `interval_minutes`: that many minutes, at least
// min_loop_wait; an interval too large for milliseconds waits
// milliseconds::max() (practically for ever).
[[nodiscard]] std::chrono::milliseconds loop_wait(std::uint64_t interval_minutes);

// Stores `message` as last_sync_message (opening and closing the store at
// `db_path`). A store that cannot be opened or written leaves the previous
// message; nothing is reported. Blocks on the store: not for the GUI thread.
void store_last_sync_message(const std::string& db_path, const std::string& message);

// The tray's tooltip for a run's message: the message when it is at most 128
// bytes long; otherwise its first 127 bytes, cut back to the last complete
// UTF-8 character, followed by "…".
[[nodiscard]] std::string tray_tooltip_text(std::string_view message);

// Stores when a run waiting `wait` from now is due as next_sync_time and gives
// that time (local time text); a wait too long for the clock deletes the key
// and gives nullopt, as does a store that cannot be opened or written.
// Blocks on the store: not for the GUI thread.
[[nodiscard]] std::optional<std::string> store_next_sync_time(const std::string& db_path,
                                                              std::chrono::milliseconds wait);

// Deletes next_sync_time (a run is under way). Failures are ignored. Blocks on the store.
void clear_next_sync_time(const std::string& db_path);

// notify_sync_changes as stored (on when absent or unreadable). Blocks on the store.
[[nodiscard]] bool read_notify_setting(const std::string& db_path);

// A desktop notification's two texts.
struct HealthNotice {
    std::string title;
    std::string body;

    bool operator==(const HealthNotice&) const = default;
};

inline constexpr std::string_view failing_notice_title = "Syncing is failing";
inline constexpr std::string_view recovered_notice_title = "Syncing works again";
inline constexpr std::string_view sign_in_notice_title = "Sign in to keep syncing";

// How a run of the loop went, as its notifications see it: a run that ended
// without errors only because there is no server or no sign-in to sync with
// did not work, so it is never taken for a recovery.
enum class RunHealth { clean, failing, signed_out };

// Whether the store holds a server address and a sign-in (server_url and
// desktop_token both set and not empty). A store that cannot be opened reads
// as signed in: its runs fail with their own error. Blocks on the store.
[[nodiscard]] bool read_signed_in(const std::string& db_path);

// failing when the run has errors; otherwise signed_out when `signed_in` is
// false, else clean. Pure.
[[nodiscard]] RunHealth run_health(const SyncResult& result, bool signed_in);

// What to tell when a run ends as `now` after a run that ended as `last` (the
// loop starts out clean), with the run's message as body: failing_notice_title
// when runs start failing; recovered_notice_title when a clean run follows
// failing ones; sign_in_notice_title when the agent is signed out after
// failing runs (a signed-out agent is not told that syncing works). Nothing
// when the state did not change, when a clean agent is signed out (the user
// disconnected) or when a run is clean after a sign-in. Pure.
[[nodiscard]] std::optional<HealthNotice> health_notice(RunHealth last, RunHealth now,
                                                        const std::string& message);

inline constexpr std::string_view disk_space_notice_title = "Not enough disk space to sync";

// The first failure of kind disk_reserve (a version not started for the
// space kept free) of the newest run that has ended, as its text; nullopt
// when it had none or the store cannot be read. Blocks on the store.
[[nodiscard]] std::optional<std::string> read_disk_shortage(const std::string& db_path);

// What to tell when a run ends with `shortage` (read_disk_shortage's) after a
// run that `was_short` of space: disk_space_notice_title with the failure's
// text when runs begin to be refused for want of space; nothing while that
// lasts or once it is over (the next clean run's recovery says so). Pure.
[[nodiscard]] std::optional<HealthNotice> disk_space_notice(
    bool was_short, const std::optional<std::string>& shortage);

// The payload of `sync-scheduled`: {"next_sync_time": due or null}.
[[nodiscard]] nlohmann::ordered_json sync_scheduled_payload(const std::optional<std::string>& due);

// The payload of `sync-completed`: bytes_downloaded, errors, files_downloaded,
// message (alphabetical order).
[[nodiscard]] nlohmann::ordered_json sync_completed_payload(const SyncResult& result);

}  // namespace zv
