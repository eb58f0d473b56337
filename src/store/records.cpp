#include "store/records.h"

#include <sqlite3.h>

#include <algorithm>

#include "platform/local_time.h"
#include "store/row_mapping.h"
#include "store/statement.h"
#include "store/synced_files_table.h"
#include "store/transaction.h"

namespace zv {
namespace {

// Moves a read value into its field, or keeps the read's failure text in
// `error`; gives whether it succeeded, so a row's fields chain with && and the
// first failure stops the reading.
template <typename Value, typename Field>
bool take(std::expected<Value, std::string>&& value, Field& field, std::string& error) {
    if (!value) {
        error = std::move(value.error());
        return false;
    }
    field = std::move(*value);
    return true;
}

// Maps one row of the sync_log listing by column position.
std::expected<SyncLogEntry, std::string> sync_log_entry_from(const Statement& row) {
    SyncLogEntry entry;
    std::string error;
    const bool ok = take(row.integer(0), entry.id, error) &&
                    take(row.text(1), entry.started_at, error) &&
                    take(row.optional_text(2), entry.finished_at, error) &&
                    take(row.integer(3), entry.files_downloaded, error) &&
                    take(row.integer(4), entry.bytes_downloaded, error) &&
                    take(row.integer(5), entry.errors, error) &&
                    take(row.optional_text(6), entry.message, error) &&
                    take(row.integer(7), entry.files_removed, error) &&
                    take(row.integer(8), entry.bytes_removed, error);
    if (!ok) {
        return std::unexpected(std::move(error));
    }
    return entry;
}

// The single integer of a one-row query; nothing when it fails or gives no row.
std::optional<std::int64_t> single_integer(std::expected<Statement, std::string> statement) {
    return first_integer(std::move(statement)).value_or(std::nullopt);
}

// A total from the row the triggers keep, or else from the statement that
// visits every row (a connection that lost the totals row). Naming
// synced_files makes the quick read fail as the full one would when that table
// is gone. Any failure gives 0.
std::int64_t kept_total(LocalDb& db, std::string_view kept_sql, std::string_view full_sql) {
    if (const auto kept = single_integer(db.statements().borrow(kept_sql))) {
        return *kept;
    }
    return single_integer(Statement::prepare(db.handle(), full_sql)).value_or(0);
}

std::expected<void, std::string> insert_synced_file(LocalDb& db, const NewSyncedFile& file) {
    auto statement = db.statements().borrow(synced_files_table::record_sql());
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    if (auto bound = synced_files_table::bind_record(*statement, file); !bound) {
        return bound;
    }
    return statement->run();
}

// How many version ids one query checks: a listing page's worth. Parameters
// left over are bound NULL, which matches no row; the origin is the last one.
constexpr int ids_per_check = 50;

constexpr int origin_parameter = ids_per_check + 1;

// A pruned version was removed on purpose by the user's retention policy: it
// counts as had, or every run would fetch it back for the policy to remove.
// "+status" keeps the planner on the unique index of (origin, version_id):
// without statistics it would rather walk every 'ok' row of
// idx_synced_status_size.
std::string synced_among_sql() {
    std::string sql =
        "SELECT version_id FROM synced_files WHERE +status IN ('ok', 'pruned') AND origin = ?" +
        std::to_string(origin_parameter) + " AND version_id IN (";
    for (int i = 1; i <= ids_per_check; ++i) {
        sql += (i > 1 ? ", ?" : "?") + std::to_string(i);
    }
    sql += ")";
    return sql;
}

}  // namespace

std::string server_origin(std::string_view server_url) {
    while (server_url.ends_with('/')) {
        server_url.remove_suffix(1);
    }
    return std::string(server_url);
}

std::expected<void, std::string> record_synced_file(LocalDb& db, const NewSyncedFile& file) {
    return insert_synced_file(db, file);
}

std::expected<void, std::string> record_synced_files(LocalDb& db,
                                                     std::span<const NewSyncedFile> files) {
    if (files.empty()) {
        return {};
    }
    return in_transaction(db, [&]() -> std::expected<void, std::string> {
        for (const NewSyncedFile& file : files) {
            if (auto inserted = insert_synced_file(db, file); !inserted) {
                return inserted;
            }
        }
        return {};
    });
}

bool is_version_synced(LocalDb& db, std::string_view origin, std::int64_t version_id) {
    auto statement =
        prepare_bound(db.statements(),
                      "SELECT 1 FROM synced_files WHERE origin = ?1 AND version_id = ?2 "
                      "AND status IN ('ok', 'pruned')",
                      origin, version_id);
    if (!statement) {
        return false;
    }
    return statement->step().value_or(false);
}

bool path_held_by_other_version(LocalDb& db, std::string_view origin, const std::string& local_path,
                                std::int64_t version_id) {
    auto statement = prepare_bound(db.statements(),
                                   "SELECT 1 FROM synced_files WHERE local_path = ?1 "
                                   "AND NOT (version_id = ?2 AND origin = ?3) LIMIT 1",
                                   local_path, version_id, origin);
    if (!statement) {
        return true;
    }
    return statement->step().value_or(true);
}

std::unordered_set<std::int64_t> synced_versions_among(LocalDb& db, std::string_view origin,
                                                       std::span<const std::int64_t> version_ids) {
    static const std::string sql = synced_among_sql();
    std::unordered_set<std::int64_t> synced;
    for (std::size_t start = 0; start < version_ids.size(); start += ids_per_check) {
        const auto chunk = version_ids.subspan(
            start, std::min<std::size_t>(ids_per_check, version_ids.size() - start));
        auto statement = db.statements().borrow(sql);
        if (!statement) {
            continue;  // as is_version_synced: a failed check counts as not synced
        }
        bool bound = statement->bind(origin_parameter, origin).has_value();
        for (std::size_t i = 0; i < chunk.size() && bound; ++i) {
            bound = statement->bind(static_cast<int>(i + 1), chunk[i]).has_value();
        }
        while (bound) {
            const auto row = statement->step();
            if (!row || !*row) {
                break;
            }
            if (const auto id = statement->integer(0)) {
                synced.insert(*id);
            }
        }
    }
    return synced;
}

std::expected<std::vector<SyncedFile>, std::string> list_synced_files(
    LocalDb& db, std::int64_t limit, std::int64_t offset, std::optional<std::int64_t> server_id) {
    static const std::string select =
        "SELECT " + synced_files_table::select_list() + " FROM synced_files ";
    auto statement =
        server_id
            ? prepare_bound(db.handle(),
                            select +
                                "WHERE server_id = ?1 "
                                "ORDER BY synced_at DESC LIMIT ?2 OFFSET ?3",
                            *server_id, limit, offset)
            : prepare_bound(db.handle(), select + "ORDER BY synced_at DESC LIMIT ?1 OFFSET ?2",
                            limit, offset);
    return collect<SyncedFile>(std::move(statement), synced_file_from);
}

std::int64_t count_synced_files(LocalDb& db) {
    return kept_total(db,
                      "SELECT file_count FROM synced_totals WHERE id = 1 "
                      "AND NOT EXISTS (SELECT 1 FROM synced_files WHERE 0)",
                      "SELECT COUNT(*) FROM synced_files");
}

std::int64_t total_synced_bytes(LocalDb& db) {
    return kept_total(db,
                      "SELECT ok_bytes FROM synced_totals WHERE id = 1 "
                      "AND NOT EXISTS (SELECT 1 FROM synced_files WHERE 0)",
                      "SELECT COALESCE(SUM(file_size), 0) FROM synced_files WHERE status = 'ok'");
}

std::expected<std::int64_t, std::string> start_sync_log(LocalDb& db) {
    auto inserted =
        execute(db.handle(), "INSERT INTO sync_log (started_at) VALUES (?1)", local_time_now());
    if (!inserted) {
        return std::unexpected(std::move(inserted.error()));
    }
    return sqlite3_last_insert_rowid(db.handle());
}

std::expected<void, std::string> finish_sync_log(LocalDb& db, std::int64_t id, std::int64_t files,
                                                 std::int64_t bytes, std::int64_t errors,
                                                 std::string_view message) {
    return execute(db.handle(),
                   "UPDATE sync_log SET finished_at = ?1, files_downloaded = ?2, "
                   "bytes_downloaded = ?3, errors = ?4, message = ?5 WHERE id = ?6",
                   local_time_now(), files, bytes, errors, message, id);
}

std::expected<void, std::string> record_sync_removals(LocalDb& db, std::int64_t id,
                                                      std::int64_t files, std::int64_t bytes) {
    return execute(db.handle(),
                   "UPDATE sync_log SET files_removed = ?2, bytes_removed = ?3 WHERE id = ?1", id,
                   files, bytes);
}

std::expected<void, std::string> prune_sync_log(LocalDb& db, std::int64_t keep) {
    return execute(db.handle(),
                   "DELETE FROM sync_log WHERE id NOT IN "
                   "(SELECT id FROM sync_log ORDER BY id DESC LIMIT ?1)",
                   keep);
}

std::expected<std::vector<SyncLogEntry>, std::string> list_sync_log(LocalDb& db,
                                                                    std::int64_t limit) {
    auto statement = prepare_bound(
        db.handle(),
        "SELECT id, started_at, finished_at, files_downloaded, "
        "bytes_downloaded, errors, message, files_removed, bytes_removed FROM sync_log "
        "ORDER BY id DESC LIMIT ?1",
        limit);
    return collect<SyncLogEntry>(std::move(statement), sync_log_entry_from);
}

}  // namespace zv
