#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "sync/sync_result.h"
#include "sync/sync_run.h"

namespace zv {

// Lets at most one sync run at a time work on one local.db.
//
// Inside the process: a run requested while one is in progress joins it and
// receives that run's result. Between processes: an advisory lock on the file
// "{db_path}.sync-lock" makes a second process wait until the first run ends;
// the kernel releases it when a process dies. Thread-safe; one coordinator is
// shared by everything in the process that starts runs (commands, background loop).
class SyncCoordinator {
  public:
    explicit SyncCoordinator(SyncEnvironment env);

    // Runs (or joins) a sync run and gives its result. Blocks until it ends.
    [[nodiscard]] SyncResult run();
    // The same, with the sync_log row of the run it ran or joined.
    [[nodiscard]] LoggedSyncResult run_logged();

    // Asks the run this process has in progress, if any, to stop (run_sync:
    // its transfers end within about a second and it ends with its "Stopped —
    // …" summary); those who joined it receive that result. A run of another
    // process is not reached. Returns whether a run was in progress. Does
    // not wait for the run to end.
    bool stop();

    [[nodiscard]] const SyncEnvironment& environment() const { return env_; }

  private:
    struct Flight;

    SyncEnvironment env_;

    // Guarded by mutex_: the run in progress in this process, if any.
    std::mutex mutex_;
    std::shared_ptr<Flight> current_;
};

// True while any process (this one included) holds the sync lock of the
// database at `db_path`, i.e. a run is in progress on it.
[[nodiscard]] bool is_sync_running(const std::string& db_path);

}  // namespace zv
