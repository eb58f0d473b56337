#include "restore/background_archive_check.h"

#include <utility>
#include <vector>

#include "platform/thread_priority.h"
#include "restore/recorded_file_check.h"
#include "store/archive_checks.h"
#include "store/local_db.h"
#include "store/settings_table.h"

namespace zv {
namespace {

// Rows read and results written at a time: a crash loses at most this many
// checks, and the store's write lock is taken once per group.
constexpr std::int64_t group_rows = 32;

}  // namespace

BackgroundArchiveCheck::BackgroundArchiveCheck(Options options)
    : options_(std::move(options)), thread_([this](const std::stop_token& stop) { run(stop); }) {}

BackgroundArchiveCheck::~BackgroundArchiveCheck() {
    thread_.request_stop();
    woken_.notify_all();
}

void BackgroundArchiveCheck::wake() {
    {
        const std::lock_guard lock(mutex_);
        wake_pending_ = true;
    }
    woken_.notify_all();
}

void BackgroundArchiveCheck::run(const std::stop_token& stop) {
    lower_thread_priority_to_idle();
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (!woken_.wait(lock, stop, [this] { return wake_pending_; })) {
                return;  // stopped
            }
            wake_pending_ = false;
        }
        check_waiting(stop);
        if (stop.stop_requested()) {
            return;
        }
        if (options_.idle) {
            options_.idle();
        }
    }
}

void BackgroundArchiveCheck::check_waiting(const std::stop_token& stop) {
    auto db = LocalDb::open(options_.db_path, *options_.system);
    if (!db || !read_flag_setting(*db, setting::test_archives)) {
        return;
    }
    const std::string sync_folder = sync_folder_of(*db, options_.default_sync_path);
    while (!stop.stop_requested()) {
        auto waiting = list_files_to_check(*db, after_id_, group_rows);
        if (!waiting || waiting->empty()) {
            return;
        }
        std::vector<RecordedFileCheck> checks;
        checks.reserve(waiting->size());
        for (const SyncedFile& file : *waiting) {
            if (stop.stop_requested()) {
                break;
            }
            checks.push_back(check_recorded_file(file, sync_folder, options_.limits, stop));
            after_id_ = file.id;
        }
        if (stop.stop_requested()) {
            return;  // the last check was cut short: its row is looked at again next time
        }
        std::int64_t written = 0;
        for (const RecordedFileCheck& check : checks) {
            written += check.verdict ? 1 : 0;
        }
        if (!write_recorded_checks(*db, checks)) {
            return;  // a locked or full store: the rows stay for the next start
        }
        if (options_.checked) {
            options_.checked(written);
        }
    }
}

}  // namespace zv
