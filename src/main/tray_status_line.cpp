/*
 * Condenses sync events and stored state into one line of text and passes it on when it changes.
 * follow() sets the figures of a run under way on the GUI thread, while refresh() reads the pause
 * and the problems on the worker and copies them into status_ back on the GUI thread. Both paths
 * end in show(), which compares the new text with shown_.
 */
#include "main/tray_status_line.h"

#include <utility>

#include "store/config.h"
#include "store/local_db.h"
#include "store/records.h"
#include "store/settings_table.h"

namespace zv {
namespace {

// Runs listed to find the newest ended one (a run under way has no finish time).
constexpr std::int64_t runs_to_search = 20;

// A missing key or a value that is not an integer reads as 0, so an incomplete payload does not
// throw.
std::int64_t json_count(const nlohmann::json& payload, std::string_view key) {
    const auto found = payload.find(key);
    return found != payload.end() && found->is_number_integer() ? found->get<std::int64_t>() : 0;
}

bool json_flag(const nlohmann::json& payload, std::string_view key) {
    const auto found = payload.find(key);
    return found != payload.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

std::string tray_status_text(const TrayStatus& status) {
    const std::string text = "Sync Agent \u2014 ";
    if (status.running) {
        if (!status.listing_complete) {
            return text + "Syncing\u2026";
        }
        return text + "Syncing " + std::to_string(status.versions_done) + " of " +
               std::to_string(status.versions_known);
    }
    if (status.paused) {
        return text + "Paused";
    }
    if (status.problems > 0) {
        return text + std::to_string(status.problems) +
               (status.problems == 1 ? " problem" : " problems");
    }
    return text + "Idle";
}

TrayStatus read_stored_tray_status(const std::string& db_path) {
    TrayStatus status;
    auto db = LocalDb::open(db_path);
    if (!db) {
        return status;
    }
    status.paused = read_flag_setting(*db, setting::sync_paused);
    if (auto runs = list_sync_log(*db, runs_to_search)) {
        // The first row with a finish time decides; if none of the listed rows has one, `problems`
        // stays 0.
        for (const SyncLogEntry& run : *runs) {
            if (run.finished_at) {
                status.problems = run.errors;
                break;
            }
        }
    }
    return status;
}

TrayStatusLine::TrayStatusLine(LoopScheduler& scheduler, std::string db_path,
                               std::function<void(const std::string&)> show)
    : scheduler_(scheduler), db_path_(std::move(db_path)), show_(std::move(show)) {}

void TrayStatusLine::follow(std::string_view name, const nlohmann::json& payload) {
    if (name == "sync-progress") {
        if (json_flag(payload, "finished")) {
            // The text is not rebuilt here but after refresh() has read the store, so the problem
            // count from before the run is not put up first.
            status_.running = false;
            refresh();
            return;
        }
        status_.running = true;
        status_.listing_complete = json_flag(payload, "listing_complete");
        status_.versions_done = json_count(payload, "versions_done");
        status_.versions_known = json_count(payload, "versions_known");
        show();
    } else if (name == "sync-completed" || name == "sync-paused") {
        refresh();
    }
}

void TrayStatusLine::refresh() {
    scheduler_.run_in_background([this] {
        const TrayStatus stored = read_stored_tray_status(db_path_);
        scheduler_.run_on_gui([this, stored] {
            // Only the stored half is copied. A run may have begun while the worker was reading,
            // and assigning all of `stored` would set `running` back to false.
            status_.paused = stored.paused;
            status_.problems = stored.problems;
            show();
        });
    });
}

void TrayStatusLine::show() {
    const std::string text = tray_status_text(status_);
    // shown_ starts empty and the built text never is, so the first call is passed on.
    if (text != shown_) {
        shown_ = text;
        show_(shown_);
    }
}

}  // namespace zv
