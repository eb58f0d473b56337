#include "store/migration_failed_files.h"

#include <string_view>

#include "store/statement.h"

namespace zv {

namespace {

// History: what version 4 added, written out as it was then. A store whose
// version was set back by hand may hold it already: it is kept.
constexpr std::string_view failed_files_batch = R"sql(
CREATE TABLE IF NOT EXISTS sync_log_failed_files (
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
CREATE TRIGGER IF NOT EXISTS sync_log_failed_files_follow_runs AFTER DELETE ON sync_log
BEGIN
    DELETE FROM sync_log_failed_files WHERE log_id = old.id;
END;
)sql";

}  // namespace

std::expected<void, std::string> add_failed_files(sqlite3* db) {
    return execute_batch(db, failed_files_batch);
}

}  // namespace zv
