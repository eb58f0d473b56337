/*
 * Gathers finished downloads and commits them in groups on a thread of its own, so that flushes
 * and the database write are shared by many files. add, hurry and drain change the shared state
 * under mutex_ and signal changed_; run waits until a group is due, takes it out and commits it
 * with the mutex released. A commit goes from flushed contents to published names, a second flush,
 * database rows and finally the report on each version.
 */
#include "sync/group_committer.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "platform/local_time.h"

namespace zv {

// The thread may enter run before the constructor returns, so the members run uses must be
// initialised before thread_, which depends on their order of declaration in the class.
GroupCommitter::GroupCommitter(const Env& system, LocalDb& db, std::mutex& db_mutex,
                               RunTally& tally,
                               std::function<void(std::uint64_t, const std::string&)> resolved,
                               Limits limits)
    : system_(system),
      db_(db),
      db_mutex_(db_mutex),
      tally_(tally),
      resolved_(std::move(resolved)),
      limits_(limits),
      thread_([this] { run(); }) {}

// Drains first, because run returns on stopping_ even with downloads waiting that are not yet due.
// The join must follow, as destroying a joinable thread ends the program.
GroupCommitter::~GroupCommitter() {
    drain();
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void GroupCommitter::add(FinishedDownload download) {
    {
        const std::lock_guard lock(mutex_);
        // Set for the first download of a queue alone, so that max_wait counts from the oldest one
        // waiting.
        if (waiting_.empty()) {
            oldest_ = system_.steady_now();
        }
        waiting_bytes_ += download.bytes;
        waiting_.push_back(std::move(download));
    }
    changed_.notify_all();
}

void GroupCommitter::hurry() {
    {
        const std::lock_guard lock(mutex_);
        // Stays set until a group is taken: with an empty queue, it makes the next download added
        // due at once.
        hurried_ = true;
    }
    changed_.notify_all();
}

void GroupCommitter::drain() {
    std::unique_lock lock(mutex_);
    draining_ = true;
    changed_.notify_all();
    // An empty queue is not enough: a group being committed has already left waiting_, and
    // committing_ covers that time.
    changed_.wait(lock, [this] { return waiting_.empty() && !committing_; });
    draining_ = false;
}

void GroupCommitter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto due = [this] {
            return !waiting_.empty() &&
                   (hurried_ || draining_ || waiting_.size() >= limits_.max_files ||
                    waiting_bytes_ >= limits_.max_bytes ||
                    system_.steady_now() - oldest_ >= limits_.max_wait);
        };
        if (!due()) {
            if (stopping_) {
                return;
            }
            if (waiting_.empty()) {
                changed_.wait(lock);
            } else {
                changed_.wait_for(lock, oldest_ + limits_.max_wait - system_.steady_now());
            }
            // The condition is tested again after each wake, as a wait can end spuriously or on a
            // signal that makes nothing due.
            continue;
        }
        // The group is taken and the counters reset under one lock, so a download added during the
        // commit starts a new queue with its own oldest_.
        std::vector<FinishedDownload> group = std::move(waiting_);
        waiting_.clear();
        waiting_bytes_ = 0;
        hurried_ = false;
        committing_ = true;
        // Released so that add and hurry need not wait for the disk and the database.
        lock.unlock();
        commit_or_fail(std::move(group));
        lock.lock();
        committing_ = false;
        changed_.notify_all();
    }
}

void GroupCommitter::commit_or_fail(std::vector<FinishedDownload> group) {
    struct Pending {
        std::uint64_t version_id;
        std::string destination;
        std::string file_name;
    };
    // Copied beforehand, because the group is moved into commit and no longer available in the
    // handler, which still has to name each version.
    std::vector<Pending> versions;
    versions.reserve(group.size());
    for (const FinishedDownload& download : group) {
        versions.push_back(
            {download.version_id, download.file.destination(), download.row.file_name});
    }
    try {
        commit(std::move(group));
    } catch (...) {
        // Only resource exhaustion gets here. The group's files were dropped
        // unpublished or stand complete without rows: downloaded again later.
        for (const Pending& version : versions) {
            tally_.version_failed(version.version_id, version.file_name,
                                  Failure{.kind = FailureKind::other, .text = "Unknown error"});
            resolved_(version.version_id, version.destination);
        }
    }
}

void GroupCommitter::commit(std::vector<FinishedDownload> group) {
    std::sort(group.begin(), group.end(), [](const FinishedDownload& a, const FinishedDownload& b) {
        return a.sequence < b.sequence;
    });
    // Matched to the group by index, so the group must not be reordered after this point.
    std::vector<std::optional<Failure>> failures(group.size());

    std::set<const Folder*> written_into;
    for (const FinishedDownload& download : group) {
        written_into.insert(download.file.folder().get());
    }
    const std::vector<const Folder*> written_list(written_into.begin(), written_into.end());
    // The contents go to disk before any file gets its final name. A failure here is set for the
    // whole group, and nothing is published.
    const auto written = flush_file_systems(written_list);

    // Listing order, so that the names appear as a one-by-one run makes them.
    std::set<const Folder*> named_in;
    for (std::size_t i = 0; i < group.size(); ++i) {
        if (!written) {
            failures[i] = written.error();
        } else if (auto published = group[i].file.publish(); !published) {
            failures[i] = published.error();
        } else {
            named_in.insert(group[i].file.folder().get());
        }
    }
    const std::vector<const Folder*> named_list(named_in.begin(), named_in.end());
    // Makes the new names durable before the rows claim them. On failure, versions that already
    // have an error keep their own.
    if (const auto named = flush_file_systems(named_list); !named) {
        for (std::size_t i = 0; i < group.size(); ++i) {
            if (!failures[i]) {
                failures[i] = named.error();
            }
        }
    }

    // Copied, not moved: the lines below still name each version's file.
    std::vector<NewSyncedFile> rows;
    const std::string synced_at = format_local_time(system_.now());
    for (std::size_t i = 0; i < group.size(); ++i) {
        if (!failures[i]) {
            group[i].row.synced_at = synced_at;
            rows.push_back(group[i].row);
        }
    }
    std::expected<void, std::string> recorded;
    {
        // Held for the database call alone, not during the flushes or the reports.
        const std::lock_guard lock(db_mutex_);
        recorded = record_synced_files(db_, rows);
    }
    // Each version gets one outcome: if one of three fails to publish and the rows are recorded,
    // the tally gets two downloads and one failure, and resolved_ is called three times.
    for (std::size_t i = 0; i < group.size(); ++i) {
        if (const std::optional<Failure>& failure = failures[i]; failure) {
            tally_.version_failed(group[i].version_id, group[i].row.file_name, *failure);
        } else if (!recorded) {
            // The file stays complete in place, but without its row it is not
            // synced: the run has an error, keeps its since point, and a later
            // run downloads the version again.
            tally_.record_failed(group[i].version_id, group[i].row.file_name, recorded.error());
        } else {
            tally_.downloaded(group[i].bytes);
        }
        resolved_(group[i].version_id, group[i].file.destination());
    }
}

}  // namespace zv
