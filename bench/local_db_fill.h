#pragma once

// The benchmark database: a local.db as two years of syncs would leave it. Header-only so that
// every benchmark (bench/NAME.cpp is built from one file) measures the same data.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <random>
#include <string>
#include <vector>

#include "store/local_db.h"
#include "store/records.h"
#include "store/transaction.h"

namespace zv::bench {

inline constexpr int fill_servers = 20;  // server ids 1..20
inline constexpr int fill_apps_per_server = 6;
inline constexpr std::int64_t fill_first_version = 1'000'000;  // version ids from here
inline constexpr int fill_log_rows = 200;                      // what the store keeps of sync_log

namespace detail {
inline std::string two_digits(int value) {
    std::array<char, 8> text{};
    const int length = std::snprintf(text.data(), text.size(), "%02d", value);
    return {text.data(), static_cast<std::size_t>(std::clamp(length, 0, 7))};
}
}  // namespace detail

// Rows are written through the store's own batched insert, this many to a
// transaction: the fill measures the same path as a run, in bounded memory.
inline constexpr std::int64_t fill_batch_rows = 10'000;

// Inserts `files` synced files, in roughly the order of recording (about 1,370 a day
// over two years, seconds jittered), over 20 servers with a few apps each, with
// realistic names and sizes, then 200 finished runs. Deterministic.
// Failure texts: the store's.
[[nodiscard]] inline std::expected<void, std::string> fill_local_db(LocalDb& db,
                                                                    std::int64_t files) {
    using detail::two_digits;
    std::mt19937_64 random(42);
    std::vector<NewSyncedFile> batch;
    batch.reserve(static_cast<std::size_t>(std::min(files, fill_batch_rows)));
    for (std::int64_t i = 0; i < files; ++i) {
        const int server = static_cast<int>(random() % fill_servers) + 1;
        const int app = static_cast<int>(random() % fill_apps_per_server) + 1;
        const std::int64_t day = i * 730 / files;
        const int month = static_cast<int>(day / 30 % 12) + 1;
        const int mday = static_cast<int>(day % 30) + 1;
        const std::string date = std::to_string(2023 + day / 365) + "-" + two_digits(month) + "-" +
                                 two_digits(std::min(mday, 28));
        const std::uint64_t second = random() % 86400;
        const std::string synced_at = date + " " + two_digits(static_cast<int>(second / 3600)) +
                                      ":" + two_digits(static_cast<int>(second / 60 % 60)) + ":" +
                                      two_digits(static_cast<int>(second % 60));
        const std::string server_name = "server-" + two_digits(server) + ".example.net";
        const std::string app_name = "app-" + std::to_string(app);
        const std::string file_name =
            "backup-" + std::to_string(fill_first_version + i) + ".tar.gz";
        std::array<char, 65> hash{};
        const int hash_length = std::snprintf(
            hash.data(), hash.size(), "%016llx%016llx%016llx%016llx",
            static_cast<unsigned long long>(random()), static_cast<unsigned long long>(random()),
            static_cast<unsigned long long>(random()), static_cast<unsigned long long>(random()));
        std::string local_path = "/home/user/Documents/ZorvaneBackups/";
        local_path.append(server_name).append("/").append(app_name).append("/");
        local_path.append(date).append("/").append(file_name);
        batch.push_back(NewSyncedFile{
            fill_first_version + i, server, server_name, app_name,
            i % 3 == 0 ? "database" : "files", file_name,
            static_cast<std::int64_t>(random() % 2'000'000'000ULL) + 1024,
            std::string(hash.data(), static_cast<std::size_t>(std::clamp(hash_length, 0, 64))),
            local_path, synced_at, "", ""});
        if (static_cast<std::int64_t>(batch.size()) == fill_batch_rows || i + 1 == files) {
            if (auto recorded = record_synced_files(db, batch); !recorded) {
                return recorded;
            }
            batch.clear();
        }
    }
    return in_transaction(db, [&]() -> std::expected<void, std::string> {
        for (int run = 0; run < fill_log_rows; ++run) {
            const auto id = start_sync_log(db);
            if (!id) {
                return std::unexpected(id.error());
            }
            if (auto finished = finish_sync_log(db, *id, run % 7, run * 1024LL, run % 2,
                                                "Downloaded 3 file(s) (1.2 MB) \u2014 0 error(s)");
                !finished) {
                return finished;
            }
        }
        return {};
    });
}

}  // namespace zv::bench
