/*
 * Makes the sync_log_failure_causes table and its trigger, then adds a row for each kept failure
 * line that has none. kept_lines first collects those lines with their file names;
 * migrate_failure_causes then parses each one with failure_row_of_old_line and inserts the result
 * under the same log_id and seq. Since lines that have a row are passed over, running the step
 * again adds nothing twice.
 */
#include "store/migration_failure_causes.h"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "store/old_failure_lines.h"
#include "store/statement.h"

namespace zv {

namespace {

// History: what version 3 added, written out as it was then. A store whose
// version was set back by hand may hold it already: it is kept, and only lines
// without their structure get it.
constexpr std::string_view failure_causes_batch = R"sql(
CREATE TABLE IF NOT EXISTS sync_log_failure_causes (
    log_id INTEGER NOT NULL,
    seq INTEGER NOT NULL,
    scope TEXT NOT NULL,
    kind TEXT NOT NULL,
    version_id INTEGER,
    subject TEXT NOT NULL,
    error TEXT NOT NULL,
    PRIMARY KEY (log_id, seq)
) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS sync_log_failure_causes_follow_runs AFTER DELETE ON sync_log
BEGIN
    DELETE FROM sync_log_failure_causes WHERE log_id = old.id;
END;
)sql";

struct KeptLine {
    std::int64_t log_id = 0;
    std::int64_t seq = 0;
    std::string line;
    std::string file_name;
};

// Gathers the whole list before returning, so the SELECT is over by the time rows go into the
// table its NOT EXISTS reads. The LEFT JOIN keeps lines that have no file name row, and COALESCE
// gives those a text instead of NULL, which KeptLine could not hold.
std::expected<std::vector<KeptLine>, std::string> kept_lines(sqlite3* db) {
    auto statement = Statement::prepare(
        db,
        "SELECT l.log_id, l.seq, l.line, COALESCE(f.file_name, '') FROM sync_log_failures l "
        "LEFT JOIN sync_log_failure_files f ON f.log_id = l.log_id AND f.seq = l.seq "
        "WHERE NOT EXISTS (SELECT 1 FROM sync_log_failure_causes c "
        "WHERE c.log_id = l.log_id AND c.seq = l.seq) "
        "ORDER BY l.log_id, l.seq");
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    std::vector<KeptLine> lines;
    for (;;) {
        const auto more = statement->step();
        if (!more) {
            return std::unexpected(more.error());
        }
        if (!*more) {
            return lines;
        }
        auto log_id = statement->integer(0);
        auto seq = statement->integer(1);
        auto line = statement->text(2);
        auto file_name = statement->text(3);
        if (!log_id || !seq) {
            return std::unexpected(!log_id ? log_id.error() : seq.error());
        }
        if (!line || !file_name) {
            return std::unexpected(!line ? line.error() : file_name.error());
        }
        lines.push_back(KeptLine{*log_id, *seq, std::move(*line), std::move(*file_name)});
    }
}

}  // namespace

std::expected<void, std::string> migrate_failure_causes(sqlite3* db) {
    if (auto made = execute_batch(db, failure_causes_batch); !made) {
        return made;
    }
    auto lines = kept_lines(db);
    if (!lines) {
        return std::unexpected(std::move(lines.error()));
    }
    for (KeptLine& kept : *lines) {
        // line and file_name are moved out here, so only log_id and seq of kept may be used below.
        const FailureRow row =
            failure_row_of_old_line(std::move(kept.line), std::move(kept.file_name));
        const std::string_view scope = failure_scope_name(row.scope);
        const std::string_view kind = failure_kind_name(row.kind);
        // A version_id of 0 is stored as NULL. That statement has one parameter fewer, so subject
        // and error are ?5 and ?6 there instead of ?6 and ?7.
        auto inserted =
            row.version_id == 0
                ? execute(db,
                          "INSERT INTO sync_log_failure_causes (log_id, seq, scope, kind, "
                          "version_id, subject, error) VALUES (?1, ?2, ?3, ?4, NULL, ?5, ?6)",
                          kept.log_id, kept.seq, scope, kind, row.subject, row.error)
                : execute(db,
                          "INSERT INTO sync_log_failure_causes (log_id, seq, scope, kind, "
                          "version_id, subject, error) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                          kept.log_id, kept.seq, scope, kind, row.version_id, row.subject,
                          row.error);
        if (!inserted) {
            return inserted;
        }
    }
    return {};
}

}  // namespace zv
