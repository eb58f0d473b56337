#include "commands/local_copy_commands.h"

#include <algorithm>
#include <thread>

#include "store/config.h"
#include "store/file_status.h"
#include "store/records.h"
#include "store/store_paths.h"
#include "store/transaction.h"
#include "sync/local_copy_check.h"

namespace zv {
namespace {

constexpr std::size_t max_listed_names = 100;
// Hashing is the work: one thread per core, and no more than the disk feeds.
constexpr unsigned max_check_threads = 4;

struct Listed {
    std::int64_t count = 0;
    nlohmann::ordered_json files = nlohmann::ordered_json::array();

    void add(const SyncedFile& file) {
        ++count;
        if (files.size() < max_listed_names) {
            files.push_back(file.local_path);
        }
    }
    [[nodiscard]] nlohmann::ordered_json to_json() const {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        out["count"] = count;
        out["files"] = files;
        return out;
    }
};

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
    }
    // The store is not held while the files are read: that may take minutes.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1U, max_check_threads);
    const auto verdicts = check_local_copies(files, threads, services.sync.environment().progress);

    Listed missing;
    Listed damaged;
    bool any_to_fetch = false;
    auto db = open_db(services.folders);
    if (!db) {
        return std::unexpected(db.error());
    }
    const auto marked = in_transaction(*db, [&]() -> std::expected<void, std::string> {
        for (const LocalCopyVerdict& verdict : verdicts) {
            const std::string_view status = status_of(verdict.state);
            if (verdict.state == LocalCopyState::missing) {
                missing.add(*verdict.file);
            } else if (verdict.state == LocalCopyState::damaged) {
                damaged.add(*verdict.file);
            }
            any_to_fetch = any_to_fetch || status != file_status::ok;
            if (verdict.file->status == status) {
                continue;
            }
            auto set = set_synced_file_status(*db, verdict.file->id, status);
            if (!set) {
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
