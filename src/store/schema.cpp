/*
 * Builds the SQL that creates a whole new store, as one string in three parts: the configuration
 * table, synced_files from its own column list, and everything that depends on synced_files or
 * stands beside it. Much of the store's bookkeeping lives in the triggers created here and not in
 * C++ code. Deleting a sync_log row clears that run's rows from the four tables keyed by log_id,
 * while changes to synced_files carry over to the totals row and the search index. Code that
 * writes to these tables must therefore not repeat that work.
 */
#include "store/schema.h"

#include <string_view>

#include "store/synced_files_table.h"

namespace zv {
namespace {

// Kept apart from the text below only so that the generated synced_files table can be placed
// between the two.
constexpr std::string_view before_synced_files = R"sql(
CREATE TABLE sync_config (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)sql";

// Has to run after synced_files exists, since its indexes and triggers name that table. The totals
// start at zero, which is right only for an empty synced_files. When an ok row of 500 bytes
// becomes pruned, the update trigger subtracts 500 and adds 0, and file_count stays. synced_search
// keeps no copy of the text, so its 'delete' command must be given the old values exactly as
// indexed, and an update removes the old entry before adding the new. Ids from next_id to last_id
// are skipped because the fill has yet to add them.
constexpr std::string_view after_synced_files = R"sql(
CREATE INDEX idx_synced_server ON synced_files(server_id);
CREATE INDEX idx_synced_app ON synced_files(app_name);
CREATE INDEX idx_synced_at ON synced_files(synced_at DESC);
CREATE INDEX idx_synced_server_at ON synced_files(server_id, synced_at DESC);
CREATE INDEX idx_synced_status_size ON synced_files(status, file_size);
CREATE INDEX idx_synced_local_path ON synced_files(local_path);
CREATE INDEX idx_synced_unchecked ON synced_files(id) WHERE archive_check IS NULL;
CREATE INDEX idx_synced_damaged ON synced_files(id) WHERE archive_check GLOB 'damaged: *';
CREATE INDEX idx_synced_feed_time
    ON synced_files(origin, server_id, app_name, created_seconds DESC, id DESC);
CREATE INDEX idx_synced_time_unread ON synced_files(id) WHERE created_seconds IS NULL;
CREATE TABLE sync_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    started_at TEXT NOT NULL,
    finished_at TEXT,
    files_downloaded INTEGER NOT NULL DEFAULT 0,
    bytes_downloaded INTEGER NOT NULL DEFAULT 0,
    errors INTEGER NOT NULL DEFAULT 0,
    message TEXT,
    files_removed INTEGER NOT NULL DEFAULT 0,
    bytes_removed INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE sync_log_failures (
    log_id INTEGER NOT NULL,
    seq INTEGER NOT NULL,
    line TEXT NOT NULL,
    PRIMARY KEY (log_id, seq)
) WITHOUT ROWID;
CREATE TRIGGER sync_log_failures_follow_runs AFTER DELETE ON sync_log
BEGIN
    DELETE FROM sync_log_failures WHERE log_id = old.id;
END;
CREATE TABLE sync_log_failure_files (
    log_id INTEGER NOT NULL,
    seq INTEGER NOT NULL,
    file_name TEXT NOT NULL,
    PRIMARY KEY (log_id, seq)
) WITHOUT ROWID;
CREATE TRIGGER sync_log_failure_files_follow_runs AFTER DELETE ON sync_log
BEGIN
    DELETE FROM sync_log_failure_files WHERE log_id = old.id;
END;
CREATE TABLE sync_log_failure_causes (
    log_id INTEGER NOT NULL,
    seq INTEGER NOT NULL,
    scope TEXT NOT NULL,
    kind TEXT NOT NULL,
    version_id INTEGER,
    subject TEXT NOT NULL,
    error TEXT NOT NULL,
    PRIMARY KEY (log_id, seq)
) WITHOUT ROWID;
CREATE TRIGGER sync_log_failure_causes_follow_runs AFTER DELETE ON sync_log
BEGIN
    DELETE FROM sync_log_failure_causes WHERE log_id = old.id;
END;
CREATE TABLE sync_log_failed_files (
    log_id INTEGER NOT NULL,
    seq INTEGER NOT NULL,
    version_id INTEGER NOT NULL,
    file_name TEXT NOT NULL,
    server_name TEXT NOT NULL,
    app_name TEXT NOT NULL,
    folder TEXT NOT NULL,
    kind TEXT NOT NULL,
    error TEXT NOT NULL,
    PRIMARY KEY (log_id, seq)
) WITHOUT ROWID;
CREATE TRIGGER sync_log_failed_files_follow_runs AFTER DELETE ON sync_log
BEGIN
    DELETE FROM sync_log_failed_files WHERE log_id = old.id;
END;
CREATE TABLE synced_totals (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    file_count INTEGER NOT NULL,
    ok_bytes INTEGER NOT NULL
);
INSERT INTO synced_totals (id, file_count, ok_bytes) VALUES (1, 0, 0);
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
CREATE TABLE synced_search_fill (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    next_id INTEGER NOT NULL,
    last_id INTEGER NOT NULL
);
CREATE VIRTUAL TABLE synced_search USING fts5(
    file_name, server_name, app_name,
    content = 'synced_files', content_rowid = 'id',
    tokenize = 'trigram', detail = 'none');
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

}  // namespace

const std::string& newest_schema_batch() {
    // The added semicolon separates the generated CREATE TABLE from the first CREATE INDEX. As a
    // local static, the string is built on the first call, with concurrent first calls waiting for
    // it, and the returned reference stays valid from then on. Anything added to the batch must
    // keep the order of tables before the indexes and triggers that name them.
    static const std::string batch = std::string(before_synced_files) +
                                     synced_files_table::create_table_sql() + ";" +
                                     std::string(after_synced_files);
    return batch;
}

}  // namespace zv
