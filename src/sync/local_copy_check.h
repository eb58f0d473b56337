#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/records.h"
#include "sync/sync_progress.h"

namespace zv {

// What became of one recorded file on the disk.
enum class LocalCopyState { intact, missing, damaged };

// A recorded file's verdict, in the order of the files checked.
struct LocalCopyVerdict {
    const SyncedFile* file = nullptr;
    LocalCopyState state = LocalCopyState::intact;
};

// Checks each recorded file at its local_path: present (a regular file, links
// followed), of its recorded file_size, and, when its file_hash names a
// SHA-256 (ExpectedChecksum), of that digest. A file that cannot be read
// counts as damaged. Reads the files on up to `threads` threads at once
// (at least one). `progress` (may be empty) gets a report as each file is
// done (versions_* count files, bytes_* their recorded sizes), never
// concurrently with itself, and a last one with finished set. Gives one
// verdict per file, in the order of `files`, which must outlive the call.
[[nodiscard]] std::vector<LocalCopyVerdict> check_local_copies(const std::vector<SyncedFile>& files,
                                                               unsigned threads,
                                                               const SyncProgressSink& progress);

}  // namespace zv
