/*
 * Stores why a sync run failed as numbered lines and reads them back. A line is spread over up to
 * three tables that share the key (log_id, seq): its text, its structure and, if it has one, its
 * file name. The bulk writers feed into one another, from bare lines to lines with files to full
 * rows, and the last of them writes in a transaction; appending a single row takes the next free
 * seq instead. The three listings read the same lines in seq order, each with a different share of
 * the detail, and give up the whole list on the first error.
 */
#include "store/run_failures.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "store/old_failure_lines.h"
#include "store/statement.h"
#include "store/transaction.h"

namespace zv {

namespace {

// One table serves both directions, so a name that is written can also be read back. The names are
// stored in the database: changing one here would make list_failure_rows refuse rows already
// written with the old name.
constexpr std::array scope_names{
    std::pair{FailureScope::version, std::string_view{"version"}},
    std::pair{FailureScope::listing, std::string_view{"listing"}},
    std::pair{FailureScope::run, std::string_view{"run"}},
    std::pair{FailureScope::other, std::string_view{"other"}},
};

// The match is exact, including case. An unknown name gives nullopt rather than
// FailureScope::other, which lets list_failure_rows report it as an error.
std::optional<FailureScope> scope_named(std::string_view name) {
    for (const auto& [scope, known] : scope_names) {
        if (known == name) {
            return scope;
        }
    }
    return std::nullopt;
}

// Writes line `seq` of run `log_id` with its structure and file name, each
// replacing one there.
std::expected<void, std::string> insert_failure_row(sqlite3* db, std::int64_t log_id,
                                                    std::int64_t seq, const FailureRow& row) {
    auto inserted = execute(db,
                            "INSERT OR REPLACE INTO sync_log_failures (log_id, seq, line) "
                            "VALUES (?1, ?2, ?3)",
                            log_id, seq, row.line);
    if (!inserted) {
        return inserted;
    }
    inserted = insert_failure_cause(db, log_id, seq, row);
    // No file row is written for an empty name; the listings turn its absence back into "" through
    // their LEFT JOIN and COALESCE.
    if (!inserted || row.file_name.empty()) {
        return inserted;
    }
    return execute(db,
                   "INSERT OR REPLACE INTO sync_log_failure_files (log_id, seq, "
                   "file_name) VALUES (?1, ?2, ?3)",
                   log_id, seq, row.file_name);
}

}  // namespace

std::string_view failure_scope_name(FailureScope scope) {
    for (const auto& [known, name] : scope_names) {
        if (known == scope) {
            return name;
        }
    }
    // Reached only for a value that the table lacks. The text returned is itself in the table, so
    // a row stored with it stays readable.
    return "other";
}

std::expected<void, std::string> record_run_failures(LocalDb& db, std::int64_t log_id,
                                                     const std::vector<std::string>& lines) {
    std::vector<RunFailure> failures;
    failures.reserve(std::min(lines.size(), kept_failure_lines_per_run));
    // The cap is applied while copying, so a long list is not duplicated in full: of 250 lines,
    // 100 are copied and end up with seq 0 to 99.
    for (std::size_t i = 0; i < lines.size() && i < kept_failure_lines_per_run; ++i) {
        failures.push_back(RunFailure{.line = lines[i], .file_name = {}});
    }
    return record_run_failure_details(db, log_id, failures);
}

std::expected<void, std::string> record_run_failure_details(
    LocalDb& db, std::int64_t log_id, const std::vector<RunFailure>& failures) {
    std::vector<FailureRow> rows;
    rows.reserve(std::min(failures.size(), kept_failure_lines_per_run));
    for (std::size_t i = 0; i < failures.size() && i < kept_failure_lines_per_run; ++i) {
        // Only the text and file name are known here, so scope, kind and the other fields have to
        // be worked out from the line before the common writer can store them.
        rows.push_back(failure_row_of_old_line(failures[i].line, failures[i].file_name));
    }
    return record_failure_rows(db, log_id, rows);
}

std::expected<void, std::string> record_failure_rows(LocalDb& db, std::int64_t log_id,
                                                     const std::vector<FailureRow>& rows) {
    // Returns before a transaction is opened, so an empty list does not touch the database at all.
    if (rows.empty()) {
        return {};
    }
    // This cap is the one that binds callers who pass full rows directly; lists from the two
    // functions above are already cut to size.
    const std::size_t kept = std::min(rows.size(), kept_failure_lines_per_run);
    return in_transaction(db, [&]() -> std::expected<void, std::string> {
        for (std::size_t i = 0; i < kept; ++i) {
            // The index becomes the seq, so numbering starts at 0 on each call. A second call for
            // the same run therefore replaces lines from the start instead of adding to them;
            // append_failure_row is the one that adds.
            auto inserted =
                insert_failure_row(db.handle(), log_id, static_cast<std::int64_t>(i), rows[i]);
            // Passing the error out of the lambda is what tells in_transaction that the lines
            // written so far must not be kept.
            if (!inserted) {
                return inserted;
            }
        }
        return {};
    });
}

std::expected<void, std::string> append_failure_row(LocalDb& db, std::int64_t log_id,
                                                    const FailureRow& row) {
    return in_transaction(db, [&]() -> std::expected<void, std::string> {
        // MAX over no rows is NULL, which COALESCE turns into 0 for a run without lines; a run
        // holding seq 0 to 99 gets 100. The number is read in the same transaction that uses it,
        // because the insert replaces whatever is already stored under that seq.
        const auto next = first_integer(prepare_bound(
            db.handle(),
            "SELECT COALESCE(MAX(seq) + 1, 0) FROM sync_log_failures WHERE log_id = ?1", log_id));
        if (!next) {
            return std::unexpected(next.error());
        }
        return insert_failure_row(db.handle(), log_id, next->value_or(0), row);
    });
}

// Opens no transaction of its own. The writers above call it inside theirs, so that a line and its
// structure are stored together.
std::expected<void, std::string> insert_failure_cause(sqlite3* db, std::int64_t log_id,
                                                      std::int64_t seq, const FailureRow& row) {
    const std::string_view scope = failure_scope_name(row.scope);
    const std::string_view kind = failure_kind_name(row.kind);
    // Version id 0 means none and is stored as NULL, which list_failure_rows maps back to 0. The
    // two statements differ only in this column and the numbering of the parameters after it.
    if (row.version_id == 0) {
        return execute(db,
                       "INSERT OR REPLACE INTO sync_log_failure_causes (log_id, seq, scope, kind, "
                       "version_id, subject, error) VALUES (?1, ?2, ?3, ?4, NULL, ?5, ?6)",
                       log_id, seq, scope, kind, row.subject, row.error);
    }
    return execute(db,
                   "INSERT OR REPLACE INTO sync_log_failure_causes (log_id, seq, scope, kind, "
                   "version_id, subject, error) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                   log_id, seq, scope, kind, row.version_id, row.subject, row.error);
}

std::expected<std::vector<FailureRow>, std::string> list_failure_rows(LocalDb& db,
                                                                      std::int64_t log_id) {
    // The plain JOIN relies on each line having a cause row, and a line without one would not be
    // listed. The file name is optional, hence the LEFT JOIN. The column order must match the
    // indexes read below.
    auto statement = prepare_bound(
        db.handle(),
        "SELECT l.line, COALESCE(f.file_name, ''), c.scope, c.kind, COALESCE(c.version_id, 0), "
        "c.subject, c.error FROM sync_log_failures l "
        "JOIN sync_log_failure_causes c ON c.log_id = l.log_id AND c.seq = l.seq "
        "LEFT JOIN sync_log_failure_files f ON f.log_id = l.log_id AND f.seq = l.seq "
        "WHERE l.log_id = ?1 ORDER BY l.seq",
        log_id);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    std::vector<FailureRow> rows;
    for (;;) {
        const auto more = statement->step();
        if (!more) {
            return std::unexpected(more.error());
        }
        if (!*more) {
            return rows;
        }
        auto line = statement->text(0);
        auto file_name = statement->text(1);
        auto scope = statement->text(2);
        auto kind = statement->text(3);
        auto version_id = statement->integer(4);
        auto subject = statement->text(5);
        auto error = statement->text(6);
        // The six text columns share a type and can be checked in one loop; version_id is an
        // integer result and needs its own check. All seven must pass before any is dereferenced.
        for (const auto* text : {&line, &file_name, &scope, &kind, &subject, &error}) {
            if (!*text) {
                return std::unexpected(text->error());
            }
        }
        if (!version_id) {
            return std::unexpected(version_id.error());
        }
        // An unreadable scope or kind ends the listing with an error naming the stored text,
        // instead of being shown as other.
        const auto known_scope = scope_named(*scope);
        if (!known_scope) {
            return std::unexpected("Unknown failure scope `" + *scope + "`");
        }
        const auto known_kind = failure_kind_named(*kind);
        if (!known_kind) {
            return std::unexpected("Unknown failure kind `" + *kind + "`");
        }
        rows.push_back(FailureRow{
            .line = std::move(*line),
            .file_name = std::move(*file_name),
            .scope = *known_scope,
            .kind = *known_kind,
            .version_id = *version_id,
            .subject = std::move(*subject),
            .error = std::move(*error),
        });
    }
}

std::expected<std::vector<RunFailure>, std::string> list_run_failure_details(LocalDb& db,
                                                                             std::int64_t log_id) {
    // Leaves the causes table out, so a scope or kind name this program does not know cannot make
    // this listing fail.
    auto statement = prepare_bound(db.handle(),
                                   "SELECT l.line, COALESCE(f.file_name, '') "
                                   "FROM sync_log_failures l LEFT JOIN sync_log_failure_files f "
                                   "ON f.log_id = l.log_id AND f.seq = l.seq "
                                   "WHERE l.log_id = ?1 ORDER BY l.seq",
                                   log_id);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    std::vector<RunFailure> failures;
    for (;;) {
        const auto row = statement->step();
        if (!row) {
            return std::unexpected(row.error());
        }
        if (!*row) {
            return failures;
        }
        auto line = statement->text(0);
        if (!line) {
            return std::unexpected(std::move(line.error()));
        }
        auto file_name = statement->text(1);
        if (!file_name) {
            return std::unexpected(std::move(file_name.error()));
        }
        failures.push_back(
            RunFailure{.line = std::move(*line), .file_name = std::move(*file_name)});
    }
}

std::expected<std::vector<std::string>, std::string> list_run_failures(LocalDb& db,
                                                                       std::int64_t log_id) {
    auto statement = prepare_bound(
        db.handle(), "SELECT line FROM sync_log_failures WHERE log_id = ?1 ORDER BY seq", log_id);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    std::vector<std::string> lines;
    for (;;) {
        const auto row = statement->step();
        if (!row) {
            return std::unexpected(row.error());
        }
        // The end of the rows is the only successful way out, so a run without lines gives an
        // empty list and not an error.
        if (!*row) {
            return lines;
        }
        auto line = statement->text(0);
        if (!line) {
            return std::unexpected(std::move(line.error()));
        }
        lines.push_back(std::move(*line));
    }
}

}  // namespace zv
