#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "store/records.h"
#include "sync/sync_progress.h"

namespace zv {

// One thread's share of a walk: called with the index of each file it takes.
using RecordedFileStep = std::function<void(std::size_t index)>;

// Goes through every one of `files` on up to `threads` threads at once (at
// least one: the calling thread, the others from a WorkerPool), each thread
// running its own step from `make_step` (so that a thread can keep a buffer
// of its own), every index taken once. `progress` (may be empty) gets a first
// report before any file, one as each file is done (versions_* count files,
// bytes_* their recorded sizes, current_file its name), never concurrently
// with itself, and a last one with finished set; listing_complete is
// `listing_complete` in each. Returns when every file is done.
void walk_recorded_files(const std::vector<SyncedFile>& files, unsigned threads,
                         const SyncProgressSink& progress, bool listing_complete,
                         const std::function<RecordedFileStep()>& make_step);

}  // namespace zv
