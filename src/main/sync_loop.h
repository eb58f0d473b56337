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
//
// start() once, on the GUI thread. Everything handed in must outlive the loop
// (in the program: the process).
class SyncLoop {
  public:
    SyncLoop(LoopScheduler& scheduler, SyncCoordinator& coordinator,
             std::function<void(const std::string&)> show_tooltip, EventSink& events);

    void start();

  private:
    void wait_then_run(std::uint64_t interval_minutes);
    void run();

    LoopScheduler& scheduler_;
    SyncCoordinator& coordinator_;
    const std::function<void(const std::string&)> show_tooltip_;
    EventSink& events_;
};

}  // namespace zv
