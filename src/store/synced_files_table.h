#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "store/records.h"
#include "store/statement.h"

namespace zv::synced_files_table {

// The columns of synced_files, in the table's order: the one place that names
// them. The newest schema's CREATE TABLE, record_synced_file's INSERT, the
// select list of the listings and the mapping of a row into a SyncedFile all
// come from this table. Internal to the store.
//
// A new column goes at the end of the list (where ALTER TABLE ADD COLUMN puts
// it, so that a migrated store and a new one agree), together with a migration
// step that adds it to stores made before (store/migrations.h). The steps that
// already shipped keep their own literal SQL: they are history and do not
// change when this list grows.

// The SyncedFile field a column is read into; none for a column the record
// does not carry.
using ReadInto = std::variant<std::monostate, std::int64_t SyncedFile::*, std::string SyncedFile::*,
                              std::optional<std::string> SyncedFile::*>;

// What record_synced_file writes into a column: nothing (SQLite gives the
// value, as for the id), a constant SQL expression, or a field of NewSyncedFile
// bound as a parameter.
struct NotWritten {};
struct SqlConstant {
    std::string_view sql;
};
using WrittenFrom = std::variant<NotWritten, SqlConstant, std::int64_t NewSyncedFile::*,
                                 std::string NewSyncedFile::*>;

struct Column {
    std::string_view name;
    std::string_view definition;  // SQL type and constraints
    ReadInto read;
    WrittenFrom written;
};

inline constexpr std::string_view table_name = "synced_files";

inline constexpr std::array columns{
    Column{"id", "INTEGER PRIMARY KEY AUTOINCREMENT", &SyncedFile::id, NotWritten{}},
    Column{"version_id", "INTEGER NOT NULL", &SyncedFile::version_id, &NewSyncedFile::version_id},
    Column{"server_id", "INTEGER NOT NULL", &SyncedFile::server_id, &NewSyncedFile::server_id},
    Column{"server_name", "TEXT NOT NULL", &SyncedFile::server_name, &NewSyncedFile::server_name},
    Column{"app_name", "TEXT NOT NULL", &SyncedFile::app_name, &NewSyncedFile::app_name},
    Column{"backup_type", "TEXT NOT NULL", &SyncedFile::backup_type, &NewSyncedFile::backup_type},
    Column{"file_name", "TEXT NOT NULL", &SyncedFile::file_name, &NewSyncedFile::file_name},
    Column{"file_size", "INTEGER NOT NULL", &SyncedFile::file_size, &NewSyncedFile::file_size},
    Column{"file_hash", "TEXT NOT NULL", &SyncedFile::file_hash, &NewSyncedFile::file_hash},
    Column{"local_path", "TEXT NOT NULL", &SyncedFile::local_path, &NewSyncedFile::local_path},
    Column{"synced_at", "TEXT NOT NULL", &SyncedFile::synced_at, &NewSyncedFile::synced_at},
    // A download writes 'ok' (a failed one writes no row), a check of the
    // local copies 'missing' or 'damaged' (store/file_status.h).
    Column{"status", "TEXT NOT NULL DEFAULT 'ok'", &SyncedFile::status, SqlConstant{"'ok'"}},
    // The central server the version came from (server_origin): version ids
    // are unique only per server.
    Column{"origin", "TEXT NOT NULL DEFAULT ''", std::monostate{}, &NewSyncedFile::origin},
    // The version's creation time as the server wrote it: what the age of a
    // version is counted from (sync/server_time.h). NULL when not known (a
    // row made before it was kept, outside a date folder).
    Column{"created_at", "TEXT", std::monostate{}, &NewSyncedFile::created_at},
    // Whether the file could be restored, as the check of its container
    // found it (restore/restorable_verdict.h): NULL until checked, and again
    // for a version downloaded anew, which replaces its row.
    Column{"archive_check", "TEXT", &SyncedFile::archive_check, NotWritten{}},
    // created_at read as seconds since 1970 (UTC), for the versions of a feed
    // in time order and the newest one as of a moment (store/version_timeline.h):
    // NULL until read (a new row), unknown_created_seconds when created_at
    // names no moment. Read by the versions' own code, not the parser of the store.
    Column{"created_seconds", "INTEGER", std::monostate{}, NotWritten{}},
};

// Written after the columns in the CREATE TABLE.
inline constexpr std::string_view table_constraints = "UNIQUE (origin, version_id)";

// "CREATE TABLE synced_files (...)" with every column and the constraints, for
// the newest schema.
[[nodiscard]] std::string create_table_sql();

// The INSERT OR REPLACE of record_synced_file: every written column, the
// NewSyncedFile fields bound as ?1, ?2, ... in the order of the columns.
[[nodiscard]] const std::string& record_sql();

// Binds the fields of `file` to a statement of record_sql(). Failure texts:
// SQLite's message.
[[nodiscard]] std::expected<void, std::string> bind_record(Statement& statement,
                                                           const NewSyncedFile& file);

// The columns read into a SyncedFile, in the table's order, each prefixed by
// `qualifier` (e.g. "f."): "id, version_id, ..., status, archive_check". A row
// of it maps by the place of each column in this list (row_mapping.h).
[[nodiscard]] std::string select_list(std::string_view qualifier = {});

}  // namespace zv::synced_files_table
