#pragma once

#include <cstdint>
#include <string_view>

namespace zv {

// The schema batch run on every open of local.db, statement by statement.
// Every creation is "IF NOT EXISTS", so an existing file keeps its tables and
// rows. The one migration is synced_origin_migration below.
//
// The last two indexes serve the window's reads on large stores: the listing of
// one server's files newest first (otherwise every row of that server is
// fetched and sorted: 0.6 s at a million rows), and the sum of the downloaded
// sizes (otherwise the whole table is read: 0.9 s). On a file made before they
// existed they are built once, on its first open.
//
// A version id is unique only on the central server that issued it, so a row
// belongs to its server (origin, the last column so that "SELECT *" keeps the
// order of the record's fields) and is unique per origin.
//
// sync_log_failures keeps the failure lines of each run (why it had errors);
// the trigger deletes them together with their run's row. sync_log_failure_files
// names the file a line is about (same log_id and seq; no row for a line about
// no file): a table of its own, so a file made before it existed gains it
// without touching the lines it holds.
inline constexpr std::string_view schema_batch = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS sync_config (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS synced_files (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    version_id INTEGER NOT NULL,
    server_id INTEGER NOT NULL,
    server_name TEXT NOT NULL,
    app_name TEXT NOT NULL,
    backup_type TEXT NOT NULL,
    file_name TEXT NOT NULL,
    file_size INTEGER NOT NULL,
    file_hash TEXT NOT NULL,
    local_path TEXT NOT NULL,
    synced_at TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'ok', -- 'ok' or 'error'; a download writes 'ok' (a failed one writes no row), a check of the local copies 'missing' or 'damaged'
    origin TEXT NOT NULL DEFAULT '', -- the central server it came from (server_origin)
    UNIQUE (origin, version_id)
);
CREATE INDEX IF NOT EXISTS idx_synced_server ON synced_files(server_id);
CREATE INDEX IF NOT EXISTS idx_synced_app ON synced_files(app_name);
CREATE INDEX IF NOT EXISTS idx_synced_at ON synced_files(synced_at DESC);
CREATE TABLE IF NOT EXISTS sync_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    started_at TEXT NOT NULL,
    finished_at TEXT,
    files_downloaded INTEGER NOT NULL DEFAULT 0,
    bytes_downloaded INTEGER NOT NULL DEFAULT 0,
    errors INTEGER NOT NULL DEFAULT 0,
    message TEXT
);
CREATE INDEX IF NOT EXISTS idx_synced_server_at ON synced_files(server_id, synced_at DESC);
CREATE INDEX IF NOT EXISTS idx_synced_status_size ON synced_files(status, file_size);
CREATE INDEX IF NOT EXISTS idx_synced_local_path ON synced_files(local_path);
-- The rows of synced_files still to be added to the search index (search_schema.h).
CREATE TABLE IF NOT EXISTS synced_search_fill (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    next_id INTEGER NOT NULL,
    last_id INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS sync_log_failures (
    log_id INTEGER NOT NULL,
    seq INTEGER NOT NULL,
    line TEXT NOT NULL,
    PRIMARY KEY (log_id, seq)
) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS sync_log_failures_follow_runs AFTER DELETE ON sync_log
BEGIN
    DELETE FROM sync_log_failures WHERE log_id = old.id;
END;
CREATE TABLE IF NOT EXISTS sync_log_failure_files (
    log_id INTEGER NOT NULL,
    seq INTEGER NOT NULL,
    file_name TEXT NOT NULL,
    PRIMARY KEY (log_id, seq)
) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS sync_log_failure_files_follow_runs AFTER DELETE ON sync_log
BEGIN
    DELETE FROM sync_log_failure_files WHERE log_id = old.id;
END;
)sql";

// A file made before rows had an origin has "version_id ... UNIQUE" and no
// origin column; LocalDb::open then rebuilds synced_files in one transaction:
// the new table (schema_batch's, under another name) is filled from the old
// one, every row keeping its id and values and taking as its origin the server
// configured at that moment (bound as ?1), and takes the old one's place. The
// indexes come back when the schema batch runs again, the totals' triggers
// with ensure_synced_totals.
inline constexpr std::string_view synced_origin_present =
    "SELECT COUNT(*) FROM pragma_table_info('synced_files') WHERE name = 'origin'";

// The table the copy goes into: schema_batch's synced_files under this name.
inline constexpr std::string_view synced_origin_table = "synced_files_with_origin";
inline constexpr std::string_view synced_origin_copy =
    "INSERT INTO synced_files_with_origin (id, version_id, server_id, server_name, app_name, "
    "backup_type, file_name, file_size, file_hash, local_path, synced_at, status, origin) "
    "SELECT id, version_id, server_id, server_name, app_name, backup_type, file_name, "
    "file_size, file_hash, local_path, synced_at, status, ?1 FROM synced_files";
inline constexpr std::string_view synced_origin_swap =
    "DROP TABLE synced_files; ALTER TABLE synced_files_with_origin RENAME TO synced_files;";

// The totals of synced_files that the window asks for all the time (row count
// and the bytes of the 'ok' rows), kept in one row by triggers, so that reading
// them does not visit a million rows. The triggers fire for every insert,
// delete and update, also the delete of a row that INSERT OR REPLACE replaces
// (with recursive_triggers on, which every connection of ours sets).
//
// Made by LocalDb::open, in one transaction, whenever the file lacks one of the
// triggers: then the row is counted afresh from the rows there are.
inline constexpr std::string_view synced_totals_present =
    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN "
    "('synced_totals_after_insert', 'synced_totals_after_delete', "
    "'synced_totals_after_update') AND tbl_name = 'synced_files'";
inline constexpr std::int64_t synced_totals_trigger_count = 3;

inline constexpr std::string_view synced_totals_batch = R"sql(
CREATE TABLE IF NOT EXISTS synced_totals (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    file_count INTEGER NOT NULL,
    ok_bytes INTEGER NOT NULL
);
DROP TRIGGER IF EXISTS synced_totals_after_insert;
DROP TRIGGER IF EXISTS synced_totals_after_delete;
DROP TRIGGER IF EXISTS synced_totals_after_update;
DELETE FROM synced_totals;
INSERT INTO synced_totals (id, file_count, ok_bytes)
    SELECT 1, (SELECT COUNT(*) FROM synced_files),
           (SELECT COALESCE(SUM(file_size), 0) FROM synced_files WHERE status = 'ok');
CREATE TRIGGER synced_totals_after_insert AFTER INSERT ON synced_files
BEGIN
    UPDATE synced_totals SET file_count = file_count + 1,
        ok_bytes = ok_bytes + CASE WHEN new.status = 'ok' THEN new.file_size ELSE 0 END
    WHERE id = 1;
END;
CREATE TRIGGER synced_totals_after_delete AFTER DELETE ON synced_files
BEGIN
    UPDATE synced_totals SET file_count = file_count - 1,
        ok_bytes = ok_bytes - CASE WHEN old.status = 'ok' THEN old.file_size ELSE 0 END
    WHERE id = 1;
END;
CREATE TRIGGER synced_totals_after_update AFTER UPDATE OF status, file_size ON synced_files
BEGIN
    UPDATE synced_totals SET
        ok_bytes = ok_bytes - CASE WHEN old.status = 'ok' THEN old.file_size ELSE 0 END
                            + CASE WHEN new.status = 'ok' THEN new.file_size ELSE 0 END
    WHERE id = 1;
END;
)sql";

}  // namespace zv
