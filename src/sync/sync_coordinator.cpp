#include "sync/sync_coordinator.h"

#include <filesystem>
#include <memory>
#include <utility>

#include "platform/file_lock.h"

namespace zv {

namespace {

std::string lock_path_for(const std::string& db_path) {
    return db_path + ".sync-lock";
}

// One run with the cross-process lock held for its whole length. Called by the
// one thread of this process that leads the current flight, never under mutex_,
// so waiting here for another process cannot block threads that only join.
LoggedSyncResult run_holding_lock(const SyncEnvironment& env) {
    // The store's folder, made as the store makes it (the user's alone from its
    // first moment): a run may be the first thing that ever touches it.
    const std::filesystem::path folder = std::filesystem::path(env.db_path).parent_path();
    if (!env.system->make_private_folders(folder.string())) {
        // The store cannot be opened either; the run reports that in its own words
        // and writes nothing, so running it unlocked is harmless.
        return run_sync_logged(env);
    }
    auto lock = FileLock::acquire(lock_path_for(env.db_path));
    if (!lock) {
        // Running without the lock could let two runs write one file at once.
        return {SyncResult{0, 0, 1, "Cannot open local DB: " + lock.error()}};
    }
    return run_sync_logged(env);
}

}  // namespace

struct SyncCoordinator::Flight {
    // Set from any thread; read by the run.
    const std::shared_ptr<StopSignal> stop = std::make_shared<StopSignal>();
    // Both guarded by SyncCoordinator::mutex_.
    bool done = false;
    LoggedSyncResult result;
    std::condition_variable finished;
};

SyncCoordinator::SyncCoordinator(SyncEnvironment env) : env_(std::move(env)) {}

SyncResult SyncCoordinator::run() {
    return run_logged().result;
}

LoggedSyncResult SyncCoordinator::run_logged() {
    std::shared_ptr<Flight> flight;
    {
        std::unique_lock lock(mutex_);
        if (current_) {
            flight = current_;
            flight->finished.wait(lock, [&flight] { return flight->done; });
            return flight->result;
        }
        flight = std::make_shared<Flight>();
        current_ = flight;
    }

    LoggedSyncResult result;
    try {
        // Each run gets a signal of its own, so that a stop never reaches a later run.
        SyncEnvironment env = env_;
        env.stop = flight->stop;
        result = run_holding_lock(env);
    } catch (...) {
        // Only resource exhaustion gets here; the joiners must still be released.
        result = {SyncResult{0, 0, 1, "Unknown error"}};
    }

    {
        const std::lock_guard lock(mutex_);
        flight->result = result;
        flight->done = true;
        current_.reset();
    }
    flight->finished.notify_all();
    return result;
}

bool SyncCoordinator::stop() {
    const std::lock_guard lock(mutex_);
    if (!current_) {
        return false;
    }
    current_->stop->request();
    return true;
}

bool is_sync_running(const std::string& db_path) {
    return is_file_locked(lock_path_for(db_path));
}

}  // namespace zv
