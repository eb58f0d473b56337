#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "store/local_db.h"
#include "store/records.h"
#include "sync/download_file.h"
#include "sync/run_tally.h"

namespace zv {

// A download whose whole body is in its temporary file, waiting to be made final.
struct FinishedDownload {
    std::uint64_t sequence = 0;  // the order in which the run listed it
    std::uint64_t version_id = 0;
    std::uint64_t bytes = 0;  // as the download counted them
    DownloadFile file;
    NewSyncedFile row;  // synced_at is set when the row is written
};

// Makes finished downloads final in groups, on a thread of its own, while the
// next downloads go on:
//   1. put the bytes of the group's files on the disk, one flush per file
//      system for the whole group (flush_file_systems);
//   2. rename each over its destination, in listing order (publish);
//   3. put the new names on the disk, again one flush per file system;
//   4. write the rows of the files that got this far in one transaction.
// So a row is written only for a file that is complete under its final name
// with its bytes and name on the disk, and a crash at any moment leaves at most
// the files of the group in flight without rows (they are downloaded again).
// A failing step fails its version with that step's text ("Write error: ..."
// for a rename; "Flush error: ..." for a flush, which fails every version of
// the group that reached it, since a file system's flush does not say whose
// bytes it could not write); when the rows cannot be written (a locked, read-only or
// full store) each of the group's published versions is an error
// (RunTally::record_failed with the store's text) and its file stays in place.
//
// A group is committed once it holds `max_files` files or `max_bytes` bytes,
// once its oldest file has waited `max_wait`, when hurry() asks, and at drain().
// Waits and the rows' synced_at are read on the clocks of `system` (the Env
// the run's files belong to, so their flushes and renames go through it too).
// `db` is used under `db_mutex`; `resolved` is called with the version id and
// destination of every download once its outcome is known (after the tally
// heard of it). Thread-safe.
class GroupCommitter {
  public:
    struct Limits {
        std::size_t max_files = 64;
        std::uint64_t max_bytes = 64ULL * 1024 * 1024;
        std::chrono::milliseconds max_wait{100};
    };

    GroupCommitter(
        const Env& system, LocalDb& db, std::mutex& db_mutex, RunTally& tally,
        std::function<void(std::uint64_t version_id, const std::string& destination)> resolved,
        Limits limits);
    ~GroupCommitter();
    GroupCommitter(const GroupCommitter&) = delete;
    GroupCommitter& operator=(const GroupCommitter&) = delete;

    void add(FinishedDownload download);
    // Commits what is waiting now rather than later.
    void hurry();
    // Commits everything added so far and waits until it is done.
    void drain();

  private:
    void run();
    void commit_or_fail(std::vector<FinishedDownload> group);
    void commit(std::vector<FinishedDownload> group);

    const Env& system_;
    LocalDb& db_;
    std::mutex& db_mutex_;
    RunTally& tally_;
    const std::function<void(std::uint64_t, const std::string&)> resolved_;
    const Limits limits_;

    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_:
    std::vector<FinishedDownload> waiting_;
    std::uint64_t waiting_bytes_ = 0;
    std::chrono::steady_clock::time_point oldest_;
    bool hurried_ = false;
    bool draining_ = false;
    bool committing_ = false;
    bool stopping_ = false;

    std::thread thread_;  // last: starts once everything above is ready
};

}  // namespace zv
