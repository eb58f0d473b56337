/*
 * Hands out file indexes from one atomic counter to the calling thread and its helpers, so that a
 * slow file holds up only the thread that took it. Progress is one shared report, changed and sent
 * under a mutex.
 */
#include "sync/recorded_files_walk.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/worker_pool.h"

namespace zv {

void walk_recorded_files(const std::vector<SyncedFile>& files, unsigned threads,
                         const SyncProgressSink& progress, bool listing_complete,
                         const std::function<RecordedFileStep()>& make_step) {
    SyncProgress report;
    report.versions_known = static_cast<std::int64_t>(files.size());
    report.listing_complete = listing_complete;
    for (const SyncedFile& file : files) {
        // A negative size counts as 0 here and in bytes_done, so that both totals meet at the end.
        report.bytes_known += std::max<std::int64_t>(file.file_size, 0);
    }
    std::mutex report_mutex;  // guards report and the calls of progress
    if (progress) {
        progress(report);
    }

    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        const RecordedFileStep step = make_step();
        for (std::size_t i = next++; i < files.size(); i = next++) {
            step(i);
            if (progress) {
                const std::lock_guard lock(report_mutex);
                ++report.versions_done;
                report.bytes_done += std::max<std::int64_t>(files[i].file_size, 0);
                report.current_file = files[i].file_name;
                progress(report);
            }
        }
    };
    // No more threads than files, and at least one: 8 threads for 3 files give 3, so 2 helpers; 0
    // threads or no files give 1.
    const unsigned count = std::clamp<unsigned>(
        threads, 1, static_cast<unsigned>(std::max<std::size_t>(files.size(), 1)));
    {
        // The calling thread takes files too; the pool brings the others.
        std::optional<WorkerPool> helpers;
        if (count > 1) {
            helpers.emplace(count - 1, count - 1);
            for (unsigned t = 1; t < count; ++t) {
                helpers->submit(work);
            }
        }
        work();
    }
    // The report is used without the mutex here, which relies on the pool having ended its work
    // with the block above.
    if (progress) {
        report.finished = true;
        progress(report);
    }
}

}  // namespace zv
