#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <unordered_set>

#include "platform/env.h"
#include "platform/folder.h"

namespace zv {

// A kept temporary file that has not been continued for this long is given up.
inline constexpr std::chrono::hours kept_download_lifetime{7 * 24};

// Removes the files that earlier downloads left in a staging folder
// (StagingFolders): those of downloads cut off by a killed run, and those that
// broke off and were kept for a later download to continue (fetch_version)
// once that is no longer wanted. It looks nowhere else: what lies in the
// folders of the layout is never the agent's to remove, whatever its name.
//
// A leftover is a plain file at a staged part's name (staged_part_name) that
// no live download holds locked. It stays only while it may still be
// continued: it holds at least min_kept_bytes, was last written less than
// kept_download_lifetime ago, is this user's with no other name, and its
// version is not recorded as downloaded. Every other leftover goes. Anything
// else in the staging folder (a link, a folder, a FIFO, another name) is not
// looked into here: the download of its name clears it or fails
// (DownloadFile::create).
//
// Removing them is safe because the staging folder is swept before any
// download of the run uses it (StagingFolders), runs on one local.db never
// overlap (SyncCoordinator), and a file that a live download of another
// process holds locked is left alone. Ages are measured on the clock of
// `system`, which must outlive the sweeper. Thread-safe as `recorded` is.
class PartialDownloadSweeper {
  public:
    // Gives which of the version ids the store records as downloaded.
    using RecordedAmong =
        std::function<std::unordered_set<std::int64_t>(std::span<const std::int64_t>)>;

    PartialDownloadSweeper(const Env& system, RecordedAmong recorded)
        : system_(system), recorded_(std::move(recorded)) {}

    // Sweeps the leftovers directly inside `staging`.
    void sweep(const Folder& staging) const;

  private:
    const Env& system_;
    RecordedAmong recorded_;
};

}  // namespace zv
