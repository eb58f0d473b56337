#include "commands/restorable_commands.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "restore/recorded_file_check.h"
#include "restore/restorable_verdict.h"
#include "store/archive_checks.h"
#include "store/file_status.h"
#include "store/records.h"
#include "store/store_paths.h"
#include "sync/expected_checksum.h"

namespace zv {
namespace {

constexpr std::size_t max_listed_names = 100;
// Decoding is the work: one thread per core, and no more than the disk feeds.
constexpr unsigned max_check_threads = 4;

struct Listed {
    std::int64_t count = 0;
    nlohmann::ordered_json files = nlohmann::ordered_json::array();

    void add(const std::string& path) {
        ++count;
        if (files.size() < max_listed_names) {
            files.push_back(path);
        }
    }
    [[nodiscard]] nlohmann::ordered_json to_json() const {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        out["count"] = count;
        out["files"] = files;
        return out;
    }
};

// Checks `files` on up to `threads` threads, reporting as each is done.
std::vector<RecordedFileCheck> check_all(const std::vector<SyncedFile>& files,
                                         const std::string& sync_folder, unsigned threads,
                                         const SyncProgressSink& progress) {
    std::vector<RecordedFileCheck> checks(files.size());
    SyncProgress report;
    report.versions_known = static_cast<std::int64_t>(files.size());
    report.listing_complete = true;
    for (const SyncedFile& file : files) {
        report.bytes_known += std::max<std::int64_t>(file.file_size, 0);
    }
    std::mutex report_mutex;  // guards report and the calls of progress
    if (progress) {
        progress(report);
    }
    std::atomic<std::size_t> next{0};
    const UnpackLimits limits;
    const auto work = [&] {
        for (std::size_t i = next++; i < files.size(); i = next++) {
            checks[i] = check_recorded_file(files[i], sync_folder, limits);
            if (progress) {
                const std::lock_guard lock(report_mutex);
                ++report.versions_done;
                report.bytes_done += std::max<std::int64_t>(files[i].file_size, 0);
                report.current_file = files[i].file_name;
                progress(report);
            }
        }
    };
    const unsigned count = std::clamp<unsigned>(
        threads, 1, static_cast<unsigned>(std::max<std::size_t>(files.size(), 1)));
    {
        std::vector<std::jthread> workers;
        for (unsigned t = 1; t < count; ++t) {
            workers.emplace_back(work);
        }
        work();
    }
    if (progress) {
        report.finished = true;
        progress(report);
    }
    return checks;
}

struct CauseGroup {
    std::string reason;
    bool same_as_server = false;
    std::string example;
    Listed files;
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
        sync_folder = sync_folder_of(*db, services.sync.environment().default_sync_path);
    }
    // The store is not held while the files are read: that may take minutes.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1U, max_check_threads);
    const auto checks =
        check_all(files, sync_folder, threads, services.sync.environment().progress);

    auto db = open_db(services.folders);
    if (!db) {
        return std::unexpected(db.error());
    }
    if (auto written = write_recorded_checks(*db, checks); !written) {
        return std::unexpected(written.error());
    }
    std::int64_t intact = 0;
    std::int64_t not_checked = 0;
    Listed damaged;
    Listed unreadable;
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
            groups.push_back(CauseGroup{reason, same, file.file_name, {}});
            group = std::prev(groups.end());
        }
        group->files.add(file.local_path);
    }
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
        cause["files"] = group.files.files;
        causes.push_back(std::move(cause));
    }
    return causes;
}

}  // namespace zv
