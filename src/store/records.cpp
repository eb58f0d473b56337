#include "store/records.h"

#include <sqlite3.h>

#include "platform/local_time.h"
#include "store/statement.h"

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

// Maps one synced_files row by column position (the order of "SELECT *").
std::expected<SyncedFile, std::string> synced_file_from(const Statement& row) {
    SyncedFile file;
    std::string error;
    const bool ok =
        take(row.integer(0), file.id, error) && take(row.integer(1), file.version_id, error) &&
        take(row.integer(2), file.server_id, error) && take(row.text(3), file.server_name, error) &&
        take(row.text(4), file.app_name, error) && take(row.text(5), file.backup_type, error) &&
        take(row.text(6), file.file_name, error) && take(row.integer(7), file.file_size, error) &&
        take(row.text(8), file.file_hash, error) && take(row.text(9), file.local_path, error) &&
        take(row.text(10), file.synced_at, error) && take(row.text(11), file.status, error);
    if (!ok) {
        return std::unexpected(std::move(error));
    }
    return file;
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
                    take(row.optional_text(6), entry.message, error);
    if (!ok) {
        return std::unexpected(std::move(error));
    }
    return entry;
}

// Steps through every row, mapping each; the first row that cannot be mapped
// (or a failing step) ends the listing with its error and no list.
template <typename Record, typename Mapper>
std::expected<std::vector<Record>, std::string> collect(
    std::expected<Statement, std::string> statement, Mapper map) {
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    std::vector<Record> records;
    for (;;) {
        const auto row = statement->step();
        if (!row) {
            return std::unexpected(row.error());
        }
        if (!*row) {
            return records;
        }
        auto record = map(*statement);
        if (!record) {
            return std::unexpected(std::move(record.error()));
        }
        records.push_back(std::move(*record));
    }
}

// The single integer of a one-row aggregate, or 0 on any failure.
std::int64_t single_integer_or_zero(LocalDb& db, std::string_view sql) {
    auto statement = Statement::prepare(db.handle(), sql);
    if (!statement) {
        return 0;
    }
    const auto row = statement->step();
    if (!row || !*row) {
        return 0;
    }
    return statement->integer(0).value_or(0);
}

}  // namespace

std::expected<void, std::string> record_synced_file(LocalDb& db, const NewSyncedFile& file) {
    return execute(db.handle(),
                   "INSERT OR REPLACE INTO synced_files (version_id, server_id, server_name, "
                   "app_name, backup_type, file_name, file_size, file_hash, local_path, "
                   "synced_at, status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 'ok')",
                   file.version_id, file.server_id, file.server_name, file.app_name,
                   file.backup_type, file.file_name, file.file_size, file.file_hash,
                   file.local_path, file.synced_at);
}

bool is_version_synced(LocalDb& db, std::int64_t version_id) {
    auto statement = prepare_bound(
        db.handle(), "SELECT 1 FROM synced_files WHERE version_id = ?1 AND status = 'ok'",
        version_id);
    if (!statement) {
        return false;
    }
    return statement->step().value_or(false);
}

std::expected<std::vector<SyncedFile>, std::string> list_synced_files(
    LocalDb& db, std::int64_t limit, std::int64_t offset, std::optional<std::int64_t> server_id) {
    auto statement = server_id ? prepare_bound(db.handle(),
                                               "SELECT * FROM synced_files WHERE server_id = ?1 "
                                               "ORDER BY synced_at DESC LIMIT ?2 OFFSET ?3",
                                               *server_id, limit, offset)
                               : prepare_bound(db.handle(),
                                               "SELECT * FROM synced_files "
                                               "ORDER BY synced_at DESC LIMIT ?1 OFFSET ?2",
                                               limit, offset);
    return collect<SyncedFile>(std::move(statement), synced_file_from);
}

std::int64_t count_synced_files(LocalDb& db) {
    return single_integer_or_zero(db, "SELECT COUNT(*) FROM synced_files");
}

std::int64_t total_synced_bytes(LocalDb& db) {
    return single_integer_or_zero(
        db, "SELECT COALESCE(SUM(file_size), 0) FROM synced_files WHERE status = 'ok'");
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

std::expected<void, std::string> prune_sync_log(LocalDb& db, std::int64_t keep) {
    return execute(db.handle(),
                   "DELETE FROM sync_log WHERE id NOT IN "
                   "(SELECT id FROM sync_log ORDER BY id DESC LIMIT ?1)",
                   keep);
}

std::expected<std::vector<SyncLogEntry>, std::string> list_sync_log(LocalDb& db,
                                                                    std::int64_t limit) {
    auto statement = prepare_bound(db.handle(),
                                   "SELECT id, started_at, finished_at, files_downloaded, "
                                   "bytes_downloaded, errors, message FROM sync_log "
                                   "ORDER BY id DESC LIMIT ?1",
                                   limit);
    return collect<SyncLogEntry>(std::move(statement), sync_log_entry_from);
}

}  // namespace zv
