/*
 * Brings an older store to one fixed schema inside the caller's transaction, by probing for parts
 * and making what is lacking. migrate_unversioned_store runs the IF NOT EXISTS batch first, then
 * the origin rebuild, the totals, the search index and last the search triggers. The order
 * matters: the rebuild drops synced_files with its indexes and triggers, so the totals and search
 * probes must come after it, and the search batch reads its file count from synced_totals. A
 * totals or search part whose probe falls short is made anew as a whole.
 */
#include "store/migration_unversioned.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "store/records.h"
#include "store/search_schema.h"
#include "store/statement.h"

namespace zv {

// As the last release without a version number ran it at every open.
extern const std::string_view unversioned_tables_batch = R"sql(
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

namespace {

// Rows without an origin: rebuilt into this table (synced_files as version 1
// has it, under another name), which then takes the old one's place. The old
// sequence is carried over (?1), since the copy alone would set it to the
// highest id left and let the ids of deleted rows come back.
constexpr std::string_view origin_present =
    "SELECT COUNT(*) FROM pragma_table_info('synced_files') WHERE name = 'origin'";
// unversioned_tables_batch's synced_files, under the name the copy goes into.
std::string origin_table() {
    // The text is cut out of the batch so that the two definitions cannot drift apart; head must
    // match it letter for letter. start is the first character after the opening bracket, and the
    // + 3 takes in the newline, bracket and semicolon that close the table, so the result is a
    // whole statement.
    constexpr std::string_view head = "CREATE TABLE IF NOT EXISTS synced_files (";
    const std::size_t start = unversioned_tables_batch.find(head) + head.size();
    const std::size_t end = unversioned_tables_batch.find("\n);", start) + 3;
    return "CREATE TABLE synced_files_with_origin (" +
           std::string(unversioned_tables_batch.substr(start, end - start));
}
// The columns are named because the old table has no origin to select; ?1 fills it with one value
// for every row. Copying id keeps each row's id instead of numbering afresh.
constexpr std::string_view origin_copy =
    "INSERT INTO synced_files_with_origin (id, version_id, server_id, server_name, app_name, "
    "backup_type, file_name, file_size, file_hash, local_path, synced_at, status, origin) "
    "SELECT id, version_id, server_id, server_name, app_name, backup_type, file_name, "
    "file_size, file_hash, local_path, synced_at, status, ?1 FROM synced_files";
// The name must be free before the rename, so the drop comes first. SQLite removes the dropped
// table's sqlite_sequence row and carries the copy's row over to the new name.
constexpr std::string_view origin_swap =
    "DROP TABLE synced_files; ALTER TABLE synced_files_with_origin RENAME TO synced_files;";
constexpr std::string_view old_sequence =
    "SELECT seq FROM sqlite_sequence WHERE name = 'synced_files'";
// Gives sequence_kept a row to update when the copy left none under this name.
constexpr std::string_view sequence_row =
    "INSERT INTO sqlite_sequence (name, seq) SELECT 'synced_files', 0 "
    "WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'synced_files')";
// With an old sequence of 12 and 9 as the highest id copied, seq is 9 after the copy and MAX(9,
// 12) puts it back to 12, so the next row gets 13 and not 10, which a deleted row may have had.
constexpr std::string_view sequence_kept =
    "UPDATE sqlite_sequence SET seq = MAX(seq, ?1) WHERE name = 'synced_files'";

// tbl_name is checked so that only triggers on synced_files count. Dropping that table takes them
// along, which makes this 0 after a rebuild.
constexpr std::string_view totals_present =
    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN "
    "('synced_totals_after_insert', 'synced_totals_after_delete', "
    "'synced_totals_after_update') AND tbl_name = 'synced_files'";
constexpr std::int64_t totals_trigger_count = 3;

// Counted afresh from the rows there are.
constexpr std::string_view totals_batch = R"sql(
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

// The names are listed in full because fts5 keeps tables of its own under the same prefix, such as
// synced_search_data. If a rebuild took the triggers away, only the virtual table is left, so the
// count is 1 instead of 4 and the index is made afresh.
constexpr std::string_view search_present =
    "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('synced_search', "
    "'synced_search_after_insert', 'synced_search_after_delete', "
    "'synced_search_after_update')";
constexpr std::int64_t search_object_count = 4;

// The index made afresh: built at once for a store of up to 10,000 files, else
// empty with every row marked as still to add. Needs the totals.
constexpr std::string_view search_table_batch = R"sql(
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
)sql";
// The limit stands in the SQL as text and in search_index_at_once_rows as a number; the build
// stops when the constant is no longer 10000 or the batch loses that text.
static_assert(search_table_batch.find("<= 10000") != std::string_view::npos &&
                  search_index_at_once_rows == 10000,
              "the step builds the index at once up to search_index_at_once_rows files");

// The index's triggers in their last form: they leave alone the rows still to
// be added.
constexpr std::string_view search_triggers_batch = R"sql(
DROP TRIGGER IF EXISTS synced_search_after_insert;
DROP TRIGGER IF EXISTS synced_search_after_delete;
DROP TRIGGER IF EXISTS synced_search_after_update;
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

std::expected<std::int64_t, std::string> count_of(sqlite3* db, std::string_view sql) {
    auto counted = first_integer(Statement::prepare(db, sql));
    if (!counted) {
        return std::unexpected(std::move(counted.error()));
    }
    return counted->value_or(0);
}

// Runs `batch` unless `present_sql` counts all `wanted` parts of what it makes.
std::expected<void, std::string> run_unless_whole(sqlite3* db, std::string_view present_sql,
                                                  std::int64_t wanted, std::string_view batch) {
    const auto present = count_of(db, present_sql);
    if (!present) {
        return std::unexpected(present.error());
    }
    // A partial set is not completed: with two of three triggers present some changes may have
    // gone uncounted, so the batch drops them and starts from the rows.
    if (*present == wanted) {
        return {};
    }
    return execute_batch(db, batch);
}

// Rebuilds synced_files because SQLite cannot change a table's UNIQUE constraint in place. What
// the drop destroys is saved or restored around it: the sequence is read before, the indexes are
// made again after, and the triggers are left to the caller's later steps.
std::expected<void, std::string> give_rows_an_origin(sqlite3* db) {
    std::string origin;
    // A missing server_url, or a query that cannot be prepared or stepped, is no error here:
    // origin keeps its initial value and the rebuild goes on.
    if (auto read =
            Statement::prepare(db, "SELECT value FROM sync_config WHERE key = 'server_url'")) {
        if (read->step().value_or(false)) {
            origin = server_origin(read->text(0).value_or(""));
        }
    }
    // Must be read before origin_swap, since DROP TABLE deletes this row. When there is none, the
    // 0 used below lets the copy's own sequence win in MAX.
    const auto sequence = first_integer(Statement::prepare(db, old_sequence));
    if (!sequence) {
        return std::unexpected(sequence.error());
    }
    if (auto made = execute_batch(db, origin_table()); !made) {
        return made;
    }
    auto copy = prepare_bound(db, origin_copy, std::string_view(origin));
    if (!copy) {
        return std::unexpected(std::move(copy.error()));
    }
    if (auto copied = copy->run(); !copied) {
        return copied;
    }
    // Assigning an error to the expected destroys the Statement in it; SQLite refuses to drop a
    // table while a running statement still reads it.
    copy = std::unexpected(std::string("done"));  // ends its hold on the old table
    if (auto swapped = execute_batch(db, origin_swap); !swapped) {
        return swapped;
    }
    if (auto row = execute(db, sequence_row); !row) {
        return row;
    }
    if (auto kept = execute(db, sequence_kept, sequence->value_or(0)); !kept) {
        return kept;
    }
    // The indexes went with the old table.
    return execute_batch(db, unversioned_tables_batch);
}

}  // namespace

std::expected<void, std::string> migrate_unversioned_store(sqlite3* db) {
    // Works on a synced_files without origin too, since none of the batch's indexes names that
    // column. It comes first because the rebuild reads sync_config and the search batch writes
    // synced_search_fill, so both tables must exist.
    if (auto made = execute_batch(db, unversioned_tables_batch); !made) {
        return made;
    }
    const auto with_origin = count_of(db, origin_present);
    if (!with_origin) {
        return std::unexpected(with_origin.error());
    }
    if (*with_origin == 0) {
        if (auto rebuilt = give_rows_an_origin(db); !rebuilt) {
            return rebuilt;
        }
    }
    // After a rebuild the triggers went with the old table too.
    if (auto counted = run_unless_whole(db, totals_present, totals_trigger_count, totals_batch);
        !counted) {
        return counted;
    }
    // Runs after the totals because file_count decides how the index starts. With 10,000 files the
    // rows are indexed and the fill row is deleted; with 10,001 both conditions are false, so the
    // index stays empty and the fill row spans the lowest to the highest id.
    if (auto made = run_unless_whole(db, search_present, search_object_count, search_table_batch);
        !made) {
        return made;
    }
    // Runs even when all the search objects were found, because the probe sees names and not what
    // a trigger's body says. It also makes the triggers after search_table_batch, which drops them
    // and creates none.
    return execute_batch(db, search_triggers_batch);
}

}  // namespace zv
