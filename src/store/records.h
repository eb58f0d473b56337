#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "store/local_db.h"

namespace zv {

// One row of synced_files, field order = the order of its columns.
struct SyncedFile {
    std::int64_t id = 0;
    std::int64_t version_id = 0;
    std::int64_t server_id = 0;
    std::string server_name;
    std::string app_name;
    std::string backup_type;
    std::string file_name;
    std::int64_t file_size = 0;
    std::string file_hash;
    std::string local_path;
    std::string synced_at;
    std::string status;
    // Whether the file could be restored: "intact", "damaged: {reason}",
    // "not checked: {detail}", or nullopt until its container was checked.
    std::optional<std::string> archive_check;

    bool operator==(const SyncedFile&) const = default;
};

// The central server a recorded version belongs to, as rows keep it: the
// server_url with its trailing "/" characters dropped (as the client drops
// them), so "https://a/" and "https://a" are one server. Version ids are
// unique only per origin.
[[nodiscard]] std::string server_origin(std::string_view server_url);

// What record_synced_file writes (status is always 'ok').
struct NewSyncedFile {
    std::int64_t version_id = 0;
    std::int64_t server_id = 0;
    std::string server_name;
    std::string app_name;
    std::string backup_type;
    std::string file_name;
    std::int64_t file_size = 0;
    std::string file_hash;
    std::string local_path;
    std::string synced_at;
    std::string origin;  // server_origin of the server it came from
    // The version's creation time as the server wrote it (never parsed here).
    std::string created_at;
};

// One row of sync_log; finished_at and message are nullopt where the row holds NULL.
struct SyncLogEntry {
    std::int64_t id = 0;
    std::string started_at;
    std::optional<std::string> finished_at;
    std::int64_t files_downloaded = 0;
    std::int64_t bytes_downloaded = 0;
    std::int64_t errors = 0;
    std::optional<std::string> message;
    // Old versions the retention policy removed after the run, and their bytes.
    std::int64_t files_removed = 0;
    std::int64_t bytes_removed = 0;

    bool operator==(const SyncLogEntry&) const = default;
};

// INSERT OR REPLACE of one downloaded version: a row with the same origin and
// version_id is replaced (rows of other origins stay) and the new row gets a new id. Failure texts:
// SQLite's error text.
[[nodiscard]] std::expected<void, std::string> record_synced_file(LocalDb& db,
                                                                  const NewSyncedFile& file);

// record_synced_file for each of `files`, in order, in one transaction: all
// rows are written or none. Nothing happens for an empty list. Failure texts:
// SQLite's error text (the transaction's, or the first failing insert's).
[[nodiscard]] std::expected<void, std::string> record_synced_files(
    LocalDb& db, std::span<const NewSyncedFile> files);

// True when a row of `origin` with this version_id and status 'ok' or
// 'pruned' (removed by the user's retention policy: never fetched again)
// exists; any failure gives false.
[[nodiscard]] bool is_version_synced(LocalDb& db, std::string_view origin, std::int64_t version_id);

// True when a row of a version other than `version_id` of `origin` records
// `local_path` (that file holds the other version's bytes; the same id from
// another server is another version). A failed query gives true, so
// that a caller in doubt picks another name rather than overwrite a version.
[[nodiscard]] bool path_held_by_other_version(LocalDb& db, std::string_view origin,
                                              const std::string& local_path,
                                              std::int64_t version_id);

// The ids among `version_ids` for which is_version_synced is true, asked for a
// listing page's worth of ids per query. A query that fails counts its ids as
// not synced.
[[nodiscard]] std::unordered_set<std::int64_t> synced_versions_among(
    LocalDb& db, std::string_view origin, std::span<const std::int64_t> version_ids);

// A page of synced files, newest synced_at first, optionally of one server.
// A negative limit lists every row; a negative offset counts as 0.
// Failure texts: SQLite's error text, or the mapping error of the first bad row:
// "Invalid column type {found} at index {i}, name: {column}: expected {wanted}".
[[nodiscard]] std::expected<std::vector<SyncedFile>, std::string> list_synced_files(
    LocalDb& db, std::int64_t limit, std::int64_t offset, std::optional<std::int64_t> server_id);

// Number of synced_files rows of any status; any failure gives 0. Read from the
// totals the triggers keep (synced_totals), so it costs the same at any size.
[[nodiscard]] std::int64_t count_synced_files(LocalDb& db);

// Sum of file_size over rows with status 'ok' (0 when none); any failure gives
// 0. Read from the kept totals as count_synced_files is.
[[nodiscard]] std::int64_t total_synced_bytes(LocalDb& db);

// Inserts a run's row with started_at = now (local time) and gives its id.
// Failure texts: SQLite's error text.
[[nodiscard]] std::expected<std::int64_t, std::string> start_sync_log(LocalDb& db);

// Completes run `id` with finished_at = now and the given figures; an id without
// a row changes nothing and is no error. Failure texts: SQLite's error text.
[[nodiscard]] std::expected<void, std::string> finish_sync_log(LocalDb& db, std::int64_t id,
                                                               std::int64_t files,
                                                               std::int64_t bytes,
                                                               std::int64_t errors,
                                                               std::string_view message);

// Stores the removals of old versions after run `id` (no row: nothing
// happens). Failure texts: SQLite's error text.
[[nodiscard]] std::expected<void, std::string> record_sync_removals(LocalDb& db, std::int64_t id,
                                                                    std::int64_t files,
                                                                    std::int64_t bytes);

// Deletes every sync_log row but the newest `keep` by id. Failure texts: SQLite's error text.
[[nodiscard]] std::expected<void, std::string> prune_sync_log(LocalDb& db, std::int64_t keep);

// The newest `limit` runs, highest id first.
// Failure texts: SQLite's error text, or the mapping error of the first bad row:
// "Invalid column type {found} at index {i}, name: {column}: expected {wanted}".
[[nodiscard]] std::expected<std::vector<SyncLogEntry>, std::string> list_sync_log(
    LocalDb& db, std::int64_t limit);

}  // namespace zv
