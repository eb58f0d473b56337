/*
 * Compares the recorded files with what is on disk and writes the findings back to the records.
 * The work has three stages: list the records and close the store, check the files on several
 * threads, then reopen the store and mark the differences in one transaction. A missing or damaged
 * file also clears last_sync_time inside that transaction, so the marks and the request to list
 * again are kept or dropped together.
 */
#include "commands/local_copy_commands.h"

#include <algorithm>
#include <thread>

#include "commands/listed_files.h"
#include "store/config.h"
#include "store/file_status.h"
#include "store/records.h"
#include "store/store_paths.h"
#include "store/transaction.h"
#include "sync/local_copy_check.h"

namespace zv {
namespace {

// Intact leaves the switch and becomes ok. With no default case, a compiler can warn when a state
// added to the enum is not handled here.
std::string_view status_of(LocalCopyState state) {
    switch (state) {
        case LocalCopyState::missing:
            return file_status::missing;
        case LocalCopyState::damaged:
            return file_status::damaged;
        case LocalCopyState::intact:
            break;
    }
    return file_status::ok;
}

}  // namespace

unsigned file_check_threads() {
    // Reading and hashing or decoding is the work; more than four readers
    // only queue on the disk.
    constexpr unsigned most = 4;
    // hardware_concurrency may return 0 when the number is unknown, and the lower bound turns that
    // into 1. With 2 cores the result is 2, with 16 it is 4.
    return std::clamp(std::thread::hardware_concurrency(), 1U, most);
}

CommandAnswer verify_local_files(const CommandServices& services, const CommandCall& /*call*/) {
    std::vector<SyncedFile> files;
    {
        auto db = open_db(services.folders);
        if (!db) {
            return std::unexpected(db.error());
        }
        auto listed = list_synced_files(*db, -1, 0, std::nullopt);
        if (!listed) {
            return std::unexpected(listed.error());
        }
        files = std::move(*listed);
        // A version the retention policy removed has no file to check.
        std::erase_if(files,
                      [](const SyncedFile& file) { return file.status == file_status::pruned; });
    }
    // The store is not held while the files are read: that may take minutes.
    const unsigned threads = file_check_threads();
    // Verdicts reach their records through `file`, so `files` has to stay in place until the
    // marking below is done.
    const auto verdicts = check_local_copies(files, threads, services.sync.environment().progress);

    ListedFiles missing;
    ListedFiles damaged;
    bool any_to_fetch = false;
    auto db = open_db(services.folders);
    if (!db) {
        return std::unexpected(db.error());
    }
    const auto marked = in_transaction(*db, [&]() -> std::expected<void, std::string> {
        for (const LocalCopyVerdict& verdict : verdicts) {
            const std::string_view status = status_of(verdict.state);
            if (verdict.state == LocalCopyState::missing) {
                missing.add(verdict.file->local_path);
            } else if (verdict.state == LocalCopyState::damaged) {
                damaged.add(verdict.file->local_path);
            }
            // Set before unchanged records are skipped: a file already marked missing and still
            // missing needs no write, but must still clear last_sync_time.
            any_to_fetch = any_to_fetch || status != file_status::ok;
            if (verdict.file->status == status) {
                continue;
            }
            auto set = set_synced_file_status(*db, verdict.file->id, status);
            if (!set) {
                // An error handed back here makes the whole transaction fail, so earlier marks do
                // not stay.
                return set;
            }
        }
        if (any_to_fetch) {
            // The next run's listing must reach back to these versions.
            return delete_config(*db, config_key::last_sync_time);
        }
        return {};
    });
    if (!marked) {
        return std::unexpected(marked.error());
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["checked"] = static_cast<std::int64_t>(verdicts.size());
    out["missing"] = missing.to_json();
    out["damaged"] = damaged.to_json();
    return out;
}

}  // namespace zv
