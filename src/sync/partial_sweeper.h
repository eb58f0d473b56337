#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_set>

#include "platform/folder.h"

namespace zv {

// A kept temporary file that has not been continued for this long is given up.
inline constexpr std::chrono::hours kept_download_lifetime{7 * 24};

// Removes the hidden temporary files (is_partial_download_name) that earlier
// runs left behind, in the folders this run writes to: those of downloads cut
// off by a killed run, and those that broke off and were kept for a later
// download to continue (fetch_version) once that is no longer wanted.
//
// A leftover is a plain file at such a name that no live download holds
// locked. It stays only while it may still be continued: it holds at least
// min_kept_bytes, was last written less than kept_download_lifetime ago, is
// this user's with no other name, and its version is not recorded as
// downloaded. Every other leftover goes. Anything else at such a name (a
// link, a folder, a FIFO) is not looked into here: the download of its
// version clears it or fails (DownloadFile::create).
//
// Removing them is safe because runs on one local.db never overlap
// (SyncCoordinator); in addition a file that a live download holds locked is
// left alone.
// One sweeper lives for one run and is used by that run's thread only.
class PartialDownloadSweeper {
  public:
    // Gives which of the version ids the store records as downloaded.
    using RecordedAmong =
        std::function<std::unordered_set<std::int64_t>(std::span<const std::int64_t>)>;

    explicit PartialDownloadSweeper(RecordedAmong recorded) : recorded_(std::move(recorded)) {}

    // Call before every download into the folder named by `key` (its path),
    // with the folder, or null when it is missing (or cannot be reached) now:
    // the first call for a key sweeps the leftovers directly inside the
    // folder, later calls for the same key do nothing. A folder missing at its
    // first call is not swept later in the run either: whatever temporary
    // file appears in it afterwards is one of this run's live downloads, which
    // may not hold its lock yet (it is taken just after the file is made).
    void before_download_into(const std::string& key, const Folder* folder);

  private:
    RecordedAmong recorded_;
    std::unordered_set<std::string> swept_;
};

}  // namespace zv
