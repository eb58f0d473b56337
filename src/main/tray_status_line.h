#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "main/sync_loop.h"

namespace zv {

// What the tray menu's greyed status line tells, most pressing first: a run
// under way, then a pause, then the problems of the newest ended run.
struct TrayStatus {
    bool running = false;
    // The run's figures (sync-progress): the count is given once the listing is in.
    bool listing_complete = false;
    std::int64_t versions_done = 0;
    std::int64_t versions_known = 0;
    bool paused = false;
    // Errors of the newest ended run.
    std::int64_t problems = 0;
};

// "Sync Agent — Syncing…" while a run lists, "Sync Agent — Syncing 29 of 120"
// once its listing is in, "Sync Agent — Paused", "Sync Agent — 3 problems"
// ("1 problem"), else "Sync Agent — Idle". Pure.
[[nodiscard]] std::string tray_status_text(const TrayStatus& status);

// The stored half of TrayStatus: `paused` (sync_paused) and `problems` (errors
// of the newest run with a finish time; 0 without one). A store that cannot be
// opened or read gives neither. Blocks on the store: not for the GUI thread.
[[nodiscard]] TrayStatus read_stored_tray_status(const std::string& db_path);

// Keeps the status line true: follows the events the core sends the page
// (sync-progress of every run of the process, sync-completed and sync-paused
// of the loop) and reads the stored half again when a run ends or refresh() is
// called. `show` gets each new text on the GUI thread (never the same text
// twice in a row). GUI thread only; `scheduler` must outlive this object, and
// this object every step it queued (in the program: the process).
class TrayStatusLine {
  public:
    TrayStatusLine(LoopScheduler& scheduler, std::string db_path,
                   std::function<void(const std::string&)> show);

    // An event as the page receives it; other names are ignored.
    void follow(std::string_view name, const nlohmann::json& payload);

    // Reads paused and the problems afresh (on the scheduler's worker), then shows.
    void refresh();

  private:
    void show();

    LoopScheduler& scheduler_;
    const std::string db_path_;
    const std::function<void(const std::string&)> show_;
    TrayStatus status_;
    std::string shown_;
};

}  // namespace zv
