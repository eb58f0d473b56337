#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/env.h"
#include "restore/container_check.h"

namespace zv {

// The check of each downloaded file's container, on one thread of its own at
// idle priority (thread_priority.h: the downloads, the page and every other
// program go first). Its queue is the store itself: the rows with status 'ok'
// whose archive_check is still NULL, taken by id. It looks at start (rows a
// download of an earlier process left unchecked, or every row of a store
// that just gained the column) and whenever wake() says rows were recorded,
// and works while the setting test_archives is on (read at each look). A file
// that cannot be read stays unchecked, and is tried again at the next start.
// Results are written in small groups, one transaction each.
//
// Thread-safe: wake() may be called from any thread (a run's committer).
// Destroying it stops the thread: a file under check is left at its next block.
class BackgroundArchiveCheck {
  public:
    struct Options {
        std::string db_path;
        std::string default_sync_path;  // when the store names no sync folder
        const Env* system = &system_env();
        UnpackLimits limits;
        // Called on the worker's thread after each group of results is
        // written, with the number of rows it wrote; may be empty.
        std::function<void(std::int64_t written)> checked;
        // Called on the worker's thread each time it has found nothing more
        // to check and begins to wait; may be empty.
        std::function<void()> idle;
    };

    explicit BackgroundArchiveCheck(Options options);
    ~BackgroundArchiveCheck();
    BackgroundArchiveCheck(const BackgroundArchiveCheck&) = delete;
    BackgroundArchiveCheck& operator=(const BackgroundArchiveCheck&) = delete;
    BackgroundArchiveCheck(BackgroundArchiveCheck&&) = delete;
    BackgroundArchiveCheck& operator=(BackgroundArchiveCheck&&) = delete;

    // New rows were recorded: look for them.
    void wake();

  private:
    void run(const std::stop_token& stop);
    // Checks every row that waits, group by group, until none is left.
    void check_waiting(const std::stop_token& stop);

    const Options options_;
    std::int64_t after_id_ = 0;  // worker thread only: the rows up to it were looked at

    std::mutex mutex_;
    std::condition_variable_any woken_;
    bool wake_pending_ = true;  // guarded by mutex_; the first look is at start

    std::jthread thread_;  // last: starts once everything above is ready
};

}  // namespace zv
