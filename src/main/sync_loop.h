#pragma once

#include <chrono>
#include <functional>
#include <string>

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
// (worker), wait loop_wait() of it (timer), one run through the coordinator
// (worker; joins a run already in progress), store its message as
// last_sync_message (worker), show the shortened message as the tray tooltip
// and emit `sync-completed` (GUI thread); then the next pass. The first run
// comes one full wait after start(). Never stops; it ends with the process.
// While the user has paused syncing (sync_paused), a pass whose wait ends
// makes no run and stores nothing; it shows paused_tooltip and emits
// `sync-paused` (an empty object) instead of `sync-completed`; the next
// wait starts as usual, so resuming takes effect at the next pass.
//
// start() once, on the GUI thread. Everything handed in must outlive the loop
// (in the program: the process).
class SyncLoop {
  public:
    SyncLoop(LoopScheduler& scheduler, SyncCoordinator& coordinator,
             std::function<void(const std::string&)> show_tooltip, EventSink& events);

    void start();

    // Shows the tooltip that fits the stored state now (paused, or the last
    // message), e.g. once the user paused or resumed; with `only_when_paused`
    // the tooltip changes only while paused (at start). Any thread.
    void refresh_tooltip(bool only_when_paused = false);

  private:
    void wait_then_run(std::uint64_t interval_minutes);
    void run();

    LoopScheduler& scheduler_;
    SyncCoordinator& coordinator_;
    const std::function<void(const std::string&)> show_tooltip_;
    EventSink& events_;
};

}  // namespace zv
