/*
 * Tests whether the recorded backups could be restored, stores the results, and groups the damaged
 * ones by cause. check_restorable lists the records, closes the store, checks the files on several
 * threads, then reopens the store to write the results before it counts them. restorable_causes
 * checks no files itself: it works from the damaged results already in the store, so it shows what
 * earlier checks recorded.
 */
#include "commands/restorable_commands.h"

#include <vector>

#include "commands/listed_files.h"
#include "restore/recorded_file_check.h"
#include "restore/restorable_verdict.h"
#include "store/archive_checks.h"
#include "store/file_status.h"
#include "store/records.h"
#include "store/store_paths.h"
#include "sync/expected_checksum.h"
#include "sync/recorded_files_walk.h"

namespace zv {
namespace {

// Checks `files` on up to `threads` threads, reporting as each is done.
std::vector<RecordedFileCheck> check_all(const std::vector<SyncedFile>& files,
                                         const std::string& sync_folder, unsigned threads,
                                         const SyncProgressSink& progress) {
    // Sized up front with one slot per file: a step writes the slot of its own index, so the
    // threads need no lock here and checks[i] belongs to files[i] whatever order they finish in.
    std::vector<RecordedFileCheck> checks(files.size());
    const UnpackLimits limits;
    // The steps hold references to locals of this function, so the walk must be over before it
    // returns.
    walk_recorded_files(files, threads, progress, true, [&]() -> RecordedFileStep {
        return
            [&](std::size_t i) { checks[i] = check_recorded_file(files[i], sync_folder, limits); };
    });
    return checks;
}

// Damaged files that share both a reason and a same_as_server flag. `example` is the name of the
// first file put in, while `files` keeps local paths.
struct CauseGroup {
    std::string reason;
    bool same_as_server = false;
    std::string example;
    ListedFiles files;
};

}  // namespace

CommandAnswer check_restorable(const CommandServices& services, const CommandCall& /*call*/) {
    std::vector<SyncedFile> files;
    std::string sync_folder;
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
        sync_folder = sync_folder_of(*db, services.sync.environment().default_sync_path);
    }
    // The store is not held while the files are read: that may take minutes.
    const unsigned threads = file_check_threads();
    const auto checks =
        check_all(files, sync_folder, threads, services.sync.environment().progress);

    auto db = open_db(services.folders);
    if (!db) {
        return std::unexpected(db.error());
    }
    // Results are stored before the summary is built, so an answer with counts means the write
    // succeeded; a failed write gives the error alone.
    if (auto written = write_recorded_checks(*db, checks); !written) {
        return std::unexpected(written.error());
    }
    std::int64_t intact = 0;
    std::int64_t not_checked = 0;
    ListedFiles damaged;
    ListedFiles unreadable;
    // Each file lands in exactly one of four groups: 10 checked files may be 6 intact, 2 damaged,
    // 1 not checked and 1 unreadable. Unreadable means the check gave no verdict, which must be
    // tested before `verdict->state` is read.
    for (std::size_t i = 0; i < checks.size(); ++i) {
        const auto& verdict = checks[i].verdict;
        if (!verdict) {
            unreadable.add(files[i].local_path);
        } else if (verdict->state == RestorableState::intact) {
            ++intact;
        } else if (verdict->state == RestorableState::damaged) {
            damaged.add(files[i].local_path);
        } else {
            ++not_checked;
        }
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["checked"] = static_cast<std::int64_t>(checks.size());
    out["intact"] = intact;
    out["damaged"] = damaged.to_json();
    out["not_checked"] = not_checked;
    out["unreadable"] = unreadable.to_json();
    return out;
}

std::expected<nlohmann::ordered_json, std::string> restorable_causes(LocalDb& db) {
    auto damaged = list_damaged_archives(db);
    if (!damaged) {
        return std::unexpected(std::move(damaged.error()));
    }
    std::vector<CauseGroup> groups;
    // Newest first, as the other lists of files are.
    std::reverse(damaged->begin(), damaged->end());
    for (const SyncedFile& file : *damaged) {
        const std::string reason(damaged_reason(file.archive_check.value_or("")).value_or(""));
        // A copy marked ok whose file_hash is a SHA-256 was found to be the
        // server's bytes when it was checked (recorded_file_check.h).
        const bool same = file.status == file_status::ok &&
                          ExpectedChecksum::from_file_hash(file.file_hash).has_value();
        auto group = std::find_if(groups.begin(), groups.end(), [&](const CauseGroup& g) {
            return g.reason == reason && g.same_as_server == same;
        });
        if (group == groups.end()) {
            // push_back may move the vector's storage and invalidates `group`, so the iterator is
            // taken again. As the files come newest first, the example is the newest file of its
            // group.
            groups.push_back(CauseGroup{reason, same, file.file_name, {}});
            group = std::prev(groups.end());
        }
        group->files.add(file.local_path);
    }
    // Stable, so groups of equal size keep the order in which they were met, the one with the
    // newest file first: sizes 2, 5, 2 become 5, 2, 2.
    std::stable_sort(groups.begin(), groups.end(), [](const CauseGroup& a, const CauseGroup& b) {
        return a.files.count > b.files.count;
    });
    nlohmann::ordered_json causes = nlohmann::ordered_json::array();
    for (const CauseGroup& group : groups) {
        nlohmann::ordered_json cause = nlohmann::ordered_json::object();
        const std::int64_t count = group.files.count;
        cause["cause"] = std::to_string(count) + (count == 1 ? " backup" : " backups") +
                         " cannot be restored: " + group.reason;
        cause["kind"] = "version";
        cause["count"] = count;
        cause["example"] = group.example;
        cause["cause_kind"] = "not_restorable";
        cause["same_as_server"] = group.same_as_server;
        cause["note"] = group.same_as_server ? nlohmann::ordered_json(
                                                   "The server's copy is damaged too: "
                                                   "downloading again will not help.")
                                             : nlohmann::ordered_json(nullptr);
        // This list stops at max_listed_names while the count goes on: 250 damaged files in one
        // group give a count of 250 and 100 paths.
        cause["files"] = group.files.files;
        causes.push_back(std::move(cause));
    }
    return causes;
}

}  // namespace zv
