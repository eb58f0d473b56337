#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "store/failed_files.h"
#include "store/file_search.h"
#include "store/records.h"
#include "sync/failure_causes.h"
#include "sync/sync_result.h"

namespace zv {

// The connection settings as the page sees them. Never holds the token or the password.
struct AppConfig {
    std::string server_url;
    std::string username;
    std::string sync_path;
    std::uint32_t interval_minutes = 0;
    bool is_authenticated = false;
    std::optional<std::string> token_expires_at;
    std::optional<std::string> last_sync_time;
    // Whether downloads are checked against the server's file_hash (key
    // verify_downloads; true when absent). Last, after the fields every
    // caller knows.
    bool verify_downloads = true;
    // Whether failing and recovering background runs are notified (key
    // notify_sync_changes; true when absent).
    bool notify_sync_changes = true;
    // When the stored token was received (key signed_in_at; null when unknown).
    std::optional<std::string> signed_in_at;
    // The download speed limit in KiB/s for a whole run (key
    // download_limit_kib; 0 = no limit, also when absent).
    std::uint32_t download_limit_kib = 0;
    // The settings that apply at once (store/settings_table.h), so that the
    // page draws them from the configuration it loads anyway.
    bool sync_paused = false;
    bool close_to_tray = false;
    bool start_at_login = false;
    // MiB kept free on the sync folder's disk (key min_free_mib; nullopt:
    // automatic, also when absent; 0: none).
    std::optional<std::uint32_t> min_free_mib;

    bool operator==(const AppConfig&) const = default;
};

// The state of syncing as recorded in the store.
struct SyncStatus {
    bool is_running = false;
    std::optional<std::string> last_sync_time;
    std::optional<std::string> last_message;
    std::int64_t files_total = 0;
    std::int64_t bytes_total = 0;
    // When the background loop's next run is due (key next_sync_time), after
    // the fields every caller knows.
    std::optional<std::string> next_sync_time;
    // Whether the page should start a run now (is_sync_due), e.g. at launch
    // after the machine was off for longer than the interval.
    bool sync_due = false;

    bool operator==(const SyncStatus&) const = default;
};

// What the sync folder holds according to the store (the folder is not scanned).
struct DiskUsage {
    std::int64_t local_files = 0;
    std::int64_t local_bytes = 0;
    std::string sync_path;

    bool operator==(const DiskUsage&) const = default;
};

// Each record as a JSON object with snake_case keys in the order of its field
// table (result_records.cpp); an absent optional is null, what a failure is
// about and its kind their names (failure_scope_name, failure_kind_name).
// Cannot fail. Thread-safe.
[[nodiscard]] nlohmann::ordered_json to_json(const AppConfig& config);
[[nodiscard]] nlohmann::ordered_json to_json(const SyncStatus& status);
[[nodiscard]] nlohmann::ordered_json to_json(const DiskUsage& usage);
[[nodiscard]] nlohmann::ordered_json to_json(const SyncedFile& file);
[[nodiscard]] nlohmann::ordered_json to_json(const SyncLogEntry& entry);
[[nodiscard]] nlohmann::ordered_json to_json(const SyncResult& result);
[[nodiscard]] nlohmann::ordered_json to_json(const FoundFilesPage& page);
[[nodiscard]] nlohmann::ordered_json to_json(const FoundCount& count);
[[nodiscard]] nlohmann::ordered_json to_json(const LocalServer& server);
[[nodiscard]] nlohmann::ordered_json to_json(const FailureCause& cause);
[[nodiscard]] nlohmann::ordered_json to_json(const FailedFilesPage& page);

}  // namespace zv
