#pragma once

// Fills a local.db with many synced_files rows for benchmarks, in one
// transaction. Header-only so that any benchmark (bench/NAME.cpp is built from
// one file) can include it.

#include <cstdint>
#include <cstdio>
#include <expected>
#include <string>

#include "store/local_db.h"
#include "store/records.h"
#include "store/transaction.h"

namespace zv::bench {

struct FillShape {
    std::int64_t files = 1'000'000;
    std::int64_t servers = 20;
    std::int64_t apps_per_server = 5;
    std::int64_t log_rows = 200;  // what the store keeps of sync_log
};

// Inserts `shape.files` synced files (version ids 1..files, spread round-robin
// over the servers and apps, one second apart in synced_at) and `shape.log_rows`
// finished runs. Failure texts: the store's.
[[nodiscard]] inline std::expected<void, std::string> fill_local_db(LocalDb& db,
                                                                    const FillShape& shape) {
    return in_transaction(db, [&]() -> std::expected<void, std::string> {
        NewSyncedFile file;
        file.backup_type = "database";
        for (std::int64_t version = 1; version <= shape.files; ++version) {
            const std::int64_t server = 1 + version % shape.servers;
            const std::int64_t app = (version / shape.servers) % shape.apps_per_server;
            const std::int64_t second = version;  // strictly increasing
            char synced_at[128];
            std::snprintf(synced_at, sizeof synced_at, "2024-%02lld-%02lld %02lld:%02lld:%02lld",
                          static_cast<long long>(1 + second / (28 * 86400) % 12),
                          static_cast<long long>(1 + second / 86400 % 28),
                          static_cast<long long>(second / 3600 % 24),
                          static_cast<long long>(second / 60 % 60),
                          static_cast<long long>(second % 60));
            file.version_id = version;
            file.server_id = server;
            file.server_name = "server-" + std::to_string(server);
            file.app_name = "app-" + std::to_string(app);
            file.file_name = "backup-" + std::to_string(version) + ".tar.gz";
            file.file_size = 1024 + version % 65536;
            file.file_hash = std::string(64, 'a');
            file.local_path = "/home/user/ZorvaneBackups/" + file.server_name + "/" +
                              file.app_name + "/2024-01-01/" + file.file_name;
            file.synced_at = synced_at;
            auto recorded = record_synced_file(db, file);
            if (!recorded) {
                return recorded;
            }
        }
        for (std::int64_t run = 0; run < shape.log_rows; ++run) {
            const auto id = start_sync_log(db);
            if (!id) {
                return std::unexpected(id.error());
            }
            auto finished = finish_sync_log(db, *id, run, run * 1000, 0,
                                            "Downloaded " + std::to_string(run) + " file(s)");
            if (!finished) {
                return finished;
            }
        }
        return {};
    });
}

}  // namespace zv::bench
