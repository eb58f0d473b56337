/*
 * Writes store files in the shapes that releases left on users' disks, for tests that open them.
 * Each shape is a list of SQL batches put together from the constants below, plus flags for the
 * columns and tables that its rows may use. make_shipped_store runs the batches that made the
 * schema, then insert_rows, then those that ran once rows were there. That order decides whether
 * rows reach the totals and the search index through triggers or through a bulk statement, so it
 * is part of the shape.
 */
#include "shipped_stores.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <string_view>

#include "store_fixture.h"

namespace zv::testing {
namespace {

// The SQL below is what those releases ran, copied as they wrote it (their
// comments included: the file keeps each CREATE's text).

// Every release opened the file the same way and kept its configuration in
// the same table.
constexpr std::string_view journal_and_config = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS sync_config (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)sql";

// The first release's synced_files: one row per version id.
constexpr std::string_view first_synced_files = R"sql(
CREATE TABLE IF NOT EXISTS synced_files (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    version_id INTEGER NOT NULL UNIQUE,
    server_id INTEGER NOT NULL,
    server_name TEXT NOT NULL,
    app_name TEXT NOT NULL,
    backup_type TEXT NOT NULL,
    file_name TEXT NOT NULL,
    file_size INTEGER NOT NULL,
    file_hash TEXT NOT NULL,
    local_path TEXT NOT NULL,
    synced_at TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'ok' -- 'ok' or 'error'
);
)sql";

// A later release made synced_files with an origin (its comments changed
// once more after it, which SQLite keeps but which mean nothing).
constexpr std::string_view origin_synced_files = R"sql(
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
)sql";

// The first release's three indexes and its table of runs, which every
// release after it kept.
constexpr std::string_view first_indexes_and_runs = R"sql(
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
)sql";

// The window's two indexes for large stores.
constexpr std::string_view window_indexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_synced_server_at ON synced_files(server_id, synced_at DESC);
CREATE INDEX IF NOT EXISTS idx_synced_status_size ON synced_files(status, file_size);
)sql";

// Needs synced_files to exist, so a shape lists it after the batch that creates that table.
constexpr std::string_view local_path_index = R"sql(
CREATE INDEX IF NOT EXISTS idx_synced_local_path ON synced_files(local_path);
)sql";

// A line is keyed by its run and its place in that run. No foreign key ties it to sync_log; the
// trigger removes a run's lines when the run is deleted, so this batch must follow the one that
// creates sync_log.
constexpr std::string_view failure_lines = R"sql(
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
)sql";

// Uses the same key as sync_log_failures, so a file name belongs to the line with the same log_id
// and seq. A line without a file simply has no row here.
constexpr std::string_view failure_files = R"sql(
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

// Keeps one row, held to id 1 by the CHECK, with the number of all files and the bytes of the 'ok'
// ones. The batch drops its triggers and counts afresh, so it can run again on a filled store, as
// it does after the origin rebuild. COALESCE turns the NULL sum of an empty table into 0. From
// then on the triggers adjust the row: a 1000-byte file going from 'ok' to 'damaged' takes 1000
// off ok_bytes and leaves file_count as it is.
constexpr std::string_view kept_totals = R"sql(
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

// The first search index: built whole on the first open, triggers without
// a range to leave alone.
constexpr std::string_view first_search_index = R"sql(
DROP TRIGGER IF EXISTS synced_search_after_insert;
DROP TRIGGER IF EXISTS synced_search_after_delete;
DROP TRIGGER IF EXISTS synced_search_after_update;
DROP TABLE IF EXISTS synced_search;
CREATE VIRTUAL TABLE synced_search USING fts5(
    file_name, server_name, app_name,
    content = 'synced_files', content_rowid = 'id',
    tokenize = 'trigram', detail = 'none');
INSERT INTO synced_search (synced_search) VALUES ('rebuild');
CREATE TRIGGER synced_search_after_insert AFTER INSERT ON synced_files
BEGIN
    INSERT INTO synced_search (rowid, file_name, server_name, app_name)
        VALUES (new.id, new.file_name, new.server_name, new.app_name);
END;
CREATE TRIGGER synced_search_after_delete AFTER DELETE ON synced_files
BEGIN
    INSERT INTO synced_search (synced_search, rowid, file_name, server_name, app_name)
        VALUES ('delete', old.id, old.file_name, old.server_name, old.app_name);
END;
CREATE TRIGGER synced_search_after_update AFTER UPDATE OF file_name, server_name, app_name
    ON synced_files
BEGIN
    INSERT INTO synced_search (synced_search, rowid, file_name, server_name, app_name)
        VALUES ('delete', old.id, old.file_name, old.server_name, old.app_name);
    INSERT INTO synced_search (rowid, file_name, server_name, app_name)
        VALUES (new.id, new.file_name, new.server_name, new.app_name);
END;
)sql";

// Holds at most one row: the range of ids not yet in the search index, which the triggers of
// filled_search_index leave alone. That batch first enters the whole range, then with 10000 files
// or fewer indexes them all at once and clears the row again. It reads the count from
// synced_totals, so both this table and kept_totals must come before it.
constexpr std::string_view search_fill_table = R"sql(
CREATE TABLE IF NOT EXISTS synced_search_fill (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    next_id INTEGER NOT NULL,
    last_id INTEGER NOT NULL
);
)sql";

// The last search index: a large store's left empty, to be filled in steps.
constexpr std::string_view filled_search_index = R"sql(
DROP TRIGGER IF EXISTS synced_search_after_insert;
DROP TRIGGER IF EXISTS synced_search_after_delete;
DROP TRIGGER IF EXISTS synced_search_after_update;
DROP TABLE IF EXISTS synced_search;
CREATE VIRTUAL TABLE synced_search USING fts5(
    file_name, server_name, app_name,
    content = 'synced_files', content_rowid = 'id',
    tokenize = 'trigram', detail = 'none');
DELETE FROM synced_search_fill;
INSERT INTO synced_search_fill (id, next_id, last_id)
    SELECT 1, MIN(id), MAX(id) FROM synced_files HAVING COUNT(*) > 0;
INSERT INTO synced_search (rowid, file_name, server_name, app_name)
    SELECT id, file_name, server_name, app_name FROM synced_files
    WHERE (SELECT file_count FROM synced_totals WHERE id = 1) <= 10000;
DELETE FROM synced_search_fill
    WHERE (SELECT file_count FROM synced_totals WHERE id = 1) <= 10000;
CREATE TRIGGER synced_search_after_insert AFTER INSERT ON synced_files
WHEN NOT EXISTS (SELECT 1 FROM synced_search_fill WHERE new.id BETWEEN next_id AND last_id)
BEGIN
    INSERT INTO synced_search (rowid, file_name, server_name, app_name)
        VALUES (new.id, new.file_name, new.server_name, new.app_name);
END;
CREATE TRIGGER synced_search_after_delete AFTER DELETE ON synced_files
WHEN NOT EXISTS (SELECT 1 FROM synced_search_fill WHERE old.id BETWEEN next_id AND last_id)
BEGIN
    INSERT INTO synced_search (synced_search, rowid, file_name, server_name, app_name)
        VALUES ('delete', old.id, old.file_name, old.server_name, old.app_name);
END;
CREATE TRIGGER synced_search_after_update AFTER UPDATE OF file_name, server_name, app_name
    ON synced_files
WHEN NOT EXISTS (SELECT 1 FROM synced_search_fill WHERE old.id BETWEEN next_id AND last_id)
BEGIN
    INSERT INTO synced_search (synced_search, rowid, file_name, server_name, app_name)
        VALUES ('delete', old.id, old.file_name, old.server_name, old.app_name);
    INSERT INTO synced_search (rowid, file_name, server_name, app_name)
        VALUES (new.id, new.file_name, new.server_name, new.app_name);
END;
)sql";

// One step of the background fill, as it added the first rows of the range.
constexpr std::string_view one_fill_step = R"sql(
INSERT INTO synced_search (rowid, file_name, server_name, app_name)
    SELECT id, file_name, server_name, app_name FROM synced_files
    WHERE id >= (SELECT next_id FROM synced_search_fill) AND id < 5003;
UPDATE synced_search_fill SET next_id = 5003;
)sql";

// The first open of a store without origins by the release that brought them:
// synced_files rebuilt under another name, every row taking the configured
// server as its origin, then the schema and the totals again.
const std::string& origin_rebuild() {
    // Static, so that a string_view taken of it in shapes() stays valid for the whole run.
    static const std::string sql = [] {
        constexpr std::string_view head = "CREATE TABLE IF NOT EXISTS synced_files (";
        std::string rebuild(origin_synced_files);
        // Reuses the CREATE text of origin_synced_files under a temporary name, so the rebuilt
        // table cannot drift from it in columns or constraints. The head must match that text
        // exactly: if find came back empty-handed, replace would throw.
        rebuild.replace(rebuild.find(head), head.size(), "CREATE TABLE synced_files_with_origin (");
        // The copy names the columns on both sides in the same order and keeps the ids, with the
        // origin as a constant at the end. The old table has to be dropped before the rename frees
        // its name for the new one, and its indexes and triggers go with it.
        return rebuild +
               "INSERT INTO synced_files_with_origin (id, version_id, server_id, server_name, "
               "app_name, backup_type, file_name, file_size, file_hash, local_path, synced_at, "
               "status, origin) SELECT id, version_id, server_id, server_name, app_name, "
               "backup_type, file_name, file_size, file_hash, local_path, synced_at, status, '" +
               std::string(shipped_origin) +
               "' FROM synced_files; DROP TABLE synced_files; "
               "ALTER TABLE synced_files_with_origin RENAME TO synced_files;";
    }();
    return sql;
}

// The first entry must stay the first release, because first_release_shape returns the front. The
// flags after the batches stand for origin, failure lines and failure files, and have to agree
// with the batches: insert_rows trusts them and would otherwise name a column or table that is not
// there.
const std::vector<ShippedShape>& shapes() {
    // The shape given origins on a later open is filled without them, hence its false flag, and
    // runs the whole schema again after the rebuild to bring back indexes and triggers. The
    // half-filled shape puts filled_search_index after the rows, since on an empty store there
    // would be no range to enter. With 10050 files, over the limit of 10000, the ids run from 3 to
    // 20101; one_fill_step indexes those below 5003, which is 2500 files, and leaves 7550 waiting.
    static const std::vector<ShippedShape> all = {
        {"first release", {journal_and_config, first_synced_files, first_indexes_and_runs}, {}},
        {"with the window's indexes",
         {journal_and_config, first_synced_files, first_indexes_and_runs, window_indexes},
         {}},
        {"with failure lines",
         {journal_and_config, first_synced_files, first_indexes_and_runs, window_indexes,
          failure_lines},
         {},
         false,
         true},
        {"with kept totals",
         {journal_and_config, first_synced_files, first_indexes_and_runs, window_indexes,
          failure_lines, kept_totals},
         {},
         false,
         true},
        {"with the first search index",
         {journal_and_config, first_synced_files, first_indexes_and_runs, window_indexes,
          failure_lines, kept_totals, first_search_index},
         {},
         false,
         true},
        {"with the files of failure lines",
         {journal_and_config, first_synced_files, first_indexes_and_runs, window_indexes,
          failure_lines, kept_totals, failure_files},
         {},
         false,
         true,
         true},
        {"with the local path index",
         {journal_and_config, first_synced_files, first_indexes_and_runs, window_indexes,
          failure_lines, kept_totals, local_path_index},
         {},
         false,
         true},
        {"made with origins",
         {journal_and_config, origin_synced_files, first_indexes_and_runs, window_indexes,
          failure_lines, kept_totals},
         {},
         true,
         true},
        {"given origins on a later open",
         {journal_and_config, first_synced_files, first_indexes_and_runs, window_indexes,
          failure_lines, kept_totals},
         {origin_rebuild(), journal_and_config, origin_synced_files, first_indexes_and_runs,
          window_indexes, failure_lines, kept_totals},
         false,
         true},
        {"all of those, with the first search index",
         {journal_and_config, origin_synced_files, first_indexes_and_runs, window_indexes,
          local_path_index, failure_lines, failure_files, kept_totals, first_search_index},
         {},
         true,
         true,
         true},
        {"the first search index kept by the last release",
         {journal_and_config, origin_synced_files, first_indexes_and_runs, window_indexes,
          local_path_index, search_fill_table, failure_lines, failure_files, kept_totals,
          first_search_index},
         {},
         true,
         true,
         true},
        {"last release",
         {journal_and_config, origin_synced_files, first_indexes_and_runs, window_indexes,
          local_path_index, search_fill_table, failure_lines, failure_files, kept_totals,
          filled_search_index},
         {},
         true,
         true,
         true},
        {"last release, a large store's index half filled",
         {journal_and_config, origin_synced_files, first_indexes_and_runs, window_indexes,
          local_path_index, search_fill_table, failure_lines, failure_files, kept_totals},
         {filled_search_index, one_fill_step},
         true,
         true,
         true,
         10050},
    };
    return all;
}

// Fills a store whose schema is already made, so that shape's triggers see each row. Values depend
// only on the file's number i, which lets a test work out what to expect. Server, app, origin and
// status repeat every 3, 2, 5 and 7 files, so 210 files contain each combination of them once.
void insert_rows(sqlite3* db, const ShippedShape& shape, int files) {
    // One transaction for everything, as SQLite would otherwise commit each of up to thousands of
    // inserts separately.
    exec(db, "BEGIN");
    exec(db, "INSERT INTO sync_config VALUES ('server_url', '" + std::string(shipped_server_url) +
                 "'), ('username', 'ann'), ('interval_minutes', '30')");
    // The columns that both forms of synced_files have. The row added and deleted further down
    // uses them alone, so where there is an origin column it takes the default ''.
    const std::string columns =
        "id, version_id, server_id, server_name, app_name, backup_type, file_name, file_size, "
        "file_hash, local_path, synced_at, status";
    sqlite3_stmt* insert = nullptr;
    // Placeholder 13 exists only for shapes with an origin, and the loop binds it under the same
    // condition.
    const std::string sql = "INSERT INTO synced_files (" + columns +
                            (shape.origin ? ", origin" : "") +
                            ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12" +
                            (shape.origin ? ", ?13)" : ")");
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    // Four of every seven files are 'ok'. For seven files those are numbers 0, 1, 2 and 4 with
    // 1000, 1007, 1014 and 1028 bytes, so the kept totals should say 7 files and 4049 bytes.
    const char* const statuses[] = {"ok", "ok", "ok", "error", "ok", "missing", "damaged"};
    for (int i = 0; i < files; ++i) {
        // The number in the name equals the server_id bound below, so a name and an id always mean
        // the same server.
        const std::string server = "server-" + std::to_string(1 + i % 3);
        const std::string name = "dump-" + std::to_string(i) + ".sql.gz";
        std::string path = "/home/ann/ZorvaneBackups/" + server;
        path.append("/app/").append(name);
        // Day and second both start at 10, so they have two digits and the texts sort by time.
        // File 25 gets 2024-05-15 10:00:35. The day falls back every 20 files, so time order
        // differs from id order, and file 100 has the same time as file 0.
        const std::string at =
            "2024-05-" + std::to_string(10 + i % 20) + " 10:00:" + std::to_string(10 + i % 50);
        sqlite3_bind_int64(insert, 1, 3 + 2LL * i);  // ids with gaps
        // Differs for each file, as the first table's UNIQUE on version_id requires even when two
        // rows are from different servers.
        sqlite3_bind_int64(insert, 2, 100 + i);
        sqlite3_bind_int64(insert, 3, 1 + i % 3);
        // SQLITE_TRANSIENT makes SQLite copy the text, needed because these strings end with each
        // pass. The literals bound with SQLITE_STATIC outlive the statement and need no copy.
        sqlite3_bind_text(insert, 4, server.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 5, i % 2 == 0 ? "billing" : "wiki", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 6, "database", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 7, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 8, 1000 + 7LL * i);
        sqlite3_bind_text(insert, 9, "sha256:ab", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 10, path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 11, at.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 12, statuses[i % 7], -1, SQLITE_STATIC);
        if (shape.origin) {
            // Every fifth file, starting with number 4, comes from another server, so such stores
            // hold rows that do not belong to the configured one.
            const std::string origin(i % 5 == 4 ? "https://other.example" : shipped_origin);
            sqlite3_bind_text(insert, 13, origin.c_str(), -1, SQLITE_TRANSIENT);
        }
        EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(db);
        // Without the reset, the binds of the next pass would be refused with SQLITE_MISUSE.
        sqlite3_reset(insert);
    }
    // sqlite3_close refuses to close a connection that still has an unfinalized statement.
    sqlite3_finalize(insert);
    // Deleted rows leave the sequence above the highest id.
    exec(db,
         "INSERT INTO synced_files (" + columns + ") VALUES (" + std::to_string(3 + 2 * files + 5) +
             ", 99999, 1, 's', 'a', 'b', 'gone', 1, 'h', '/gone', '2024-01-01 00:00:00', 'ok')");
    // With 10 files the highest id left is 21, but the deleted row had 28, so AUTOINCREMENT goes
    // on at 29. Where a shape has delete triggers, they also take this row out of the totals and
    // the search index again.
    exec(db, "DELETE FROM synced_files WHERE version_id = 99999");
    // Run 5 ended without errors, run 6 ended with two, and run 9 has no finish time, like a run
    // that was cut short.
    exec(db,
         "INSERT INTO sync_log VALUES (5, '2024-05-01 10:00:00', '2024-05-01 10:01:00', 3, 300, 0, "
         "'Downloaded 3 file(s)'), (6, '2024-05-02 10:00:00', '2024-05-02 10:02:00', 1, 100, 2, "
         "'Downloaded 1 file(s) \u2014 2 error(s)'), (9, '2024-05-03 10:00:00', NULL, 0, 0, 0, "
         "NULL), (12, '2024-05-04 10:00:00', NULL, 0, 0, 0, NULL)");
    // Does for the runs what the deleted file did for synced_files: the highest id left is 9, yet
    // the next run gets 13.
    exec(db, "DELETE FROM sync_log WHERE id = 12");
    // Run 6 has two lines, matching its error count. Run 9 has a line although its count is 0 and
    // it never finished.
    if (shape.failure_lines) {
        exec(db,
             "INSERT INTO sync_log_failures VALUES (6, 0, '[sync] Download error: expected 5 "
             "bytes, got 3'), (6, 1, 'Checksum mismatch: expected ab, got cd'), (9, 0, "
             "'[sync] Could not record version 7: database is locked')");
    }
    // Names files for the two lines of run 6 only, so the line of run 9 is one without a file.
    if (shape.failure_files) {
        exec(db, "INSERT INTO sync_log_failure_files VALUES (6, 0, 'dump.sql'), (6, 1, 'b.tar')");
    }
    exec(db, "COMMIT");
}

}  // namespace

// The span points into the static vector in shapes(), so callers may keep it, and references to
// its shapes, for the whole run.
std::span<const ShippedShape> shipped_shapes() {
    return shapes();
}

const ShippedShape& first_release_shape() {
    return shapes().front();
}

// Expects a path with no store yet, as insert_rows adds fixed keys and ids that would collide with
// those of an earlier call. The folder is created first because SQLite will not do it.
void make_shipped_store(const std::filesystem::path& path, const ShippedShape& shape, int files) {
    std::filesystem::create_directories(path.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    for (const std::string_view batch : shape.made) {
        exec(db, batch);
    }
    // Runs between the two lists: triggers from the made batches see these rows arrive, while the
    // batches in after_rows find them already stored.
    insert_rows(db, shape, files);
    for (const std::string_view batch : shape.after_rows) {
        exec(db, batch);
    }
    // Closing the last connection moves the write-ahead log into the database file, so the next
    // open finds the store complete in that one file.
    sqlite3_close(db);
}

}  // namespace zv::testing
