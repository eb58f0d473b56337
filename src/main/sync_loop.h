#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "main/sync_loop_steps.h"
#include "shell/event_sink.h"
#include "sync/sync_coordinator.h"

namespace zv {

// The threads and the timer the background loop runs on.
class LoopScheduler {
  public:
    virtual ~LoopScheduler() = default;
    // Runs `work` on the loop's own worker thread (store and sync work).
    virtual void run_in_background(std::function<void()> work) = 0;
    // Runs `step` on the GUI thread.
    virtual void run_on_gui(std::function<void()> step) = 0;
    // Runs `step` on the GUI thread once `wait` has passed. Called on the GUI thread.
    virtual void start_timer(std::chrono::milliseconds wait, std::function<void()> step) = 0;
};

// The background sync loop. Each pass, in this order: read interval_minutes
// and store when the run is due as next_sync_time (worker), emit
// `sync-scheduled` and wait loop_wait() of it (timer), one run through the
// coordinator (worker; joins a run already in progress), store its message as
// last_sync_message (worker), show the shortened message as the tray tooltip,
// notify a change between clean and failing runs, and emit `sync-completed`
// (GUI thread); then the next pass. The first run comes one full wait after
// start(). Never stops; it ends with the process.
// While the user has paused syncing (sync_paused), a pass whose wait ends
// makes no run and stores nothing; it shows paused_tooltip and emits
// `sync-paused` (an empty object) instead of `sync-completed`; the next
// wait starts as usual, so resuming takes effect at the next pass.
//
// `sync-scheduled` carries {"next_sync_time": text or null}: the due time as
// each wait begins, null once the run has begun.
//
// `notify(title, body)` (may be empty) is called on the GUI thread with
// health_notice()'s texts when a run's health changed (a run that found no
// sign-in is not clean), never twice for the same state, or with
// disk_space_notice()'s in their place when versions begin to be left for
// want of the space kept free (once while that lasts); after a clean run,
// then, with take_feed_notices()'s texts (backup feeds that became late or
// arrived again); all only while notify_sync_changes is on (read after each
// run).
//
// start() once, and interval_changed() whenever the settings were saved, on the
// GUI thread. Everything handed in must outlive the loop (in the program: the
// process).
class SyncLoop {
  public:
    using Notify = std::function<void(const std::string& title, const std::string& body)>;

    SyncLoop(LoopScheduler& scheduler, SyncCoordinator& coordinator,
             std::function<void(const std::string&)> show_tooltip, EventSink& events,
             Notify notify = {});

    void start();

    // A wait in progress is dropped and a new one begins with the interval read
    // afresh, counted from now; while a run is in progress nothing changes (the
    // next wait reads the interval anyway).
    void interval_changed();

    // Shows the tooltip that fits the stored state now (paused, or the last
    // message), e.g. once the user paused or resumed; with `only_when_paused`
    // the tooltip changes only while paused (at start). Any thread.
    void refresh_tooltip(bool only_when_paused = false);

  private:
    void wait_then_run(std::uint64_t generation, std::chrono::milliseconds wait,
                       const std::optional<std::string>& due);
    void run();
    // What to tell of the run that ended with `result` as `health`, in order;
    // updates what the loop remembers of the runs before. Worker thread.
    std::vector<HealthNotice> notices_after(const SyncResult& result, RunHealth health);

    LoopScheduler& scheduler_;
    SyncCoordinator& coordinator_;
    const std::function<void(const std::string&)> show_tooltip_;
    EventSink& events_;
    const Notify notify_;

    // GUI thread only: the current wait's number (a timer of an older wait does
    // nothing) and whether a run of the loop is in progress.
    std::uint64_t generation_ = 0;
    bool running_ = false;
    // Worker thread only (runs never overlap): how the last run went, and
    // whether it left versions for want of the space kept free.
    RunHealth last_health_ = RunHealth::clean;
    bool last_short_of_space_ = false;
};

}  // namespace zv
