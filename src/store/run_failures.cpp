#include "store/run_failures.h"

#include <algorithm>

#include "store/statement.h"
#include "store/transaction.h"

namespace zv {

std::expected<void, std::string> record_run_failures(LocalDb& db, std::int64_t log_id,
                                                     const std::vector<std::string>& lines) {
    std::vector<RunFailure> failures;
    failures.reserve(std::min(lines.size(), kept_failure_lines_per_run));
    for (std::size_t i = 0; i < lines.size() && i < kept_failure_lines_per_run; ++i) {
        failures.push_back(RunFailure{.line = lines[i], .file_name = {}});
    }
    return record_run_failure_details(db, log_id, failures);
}

std::expected<void, std::string> record_run_failure_details(
    LocalDb& db, std::int64_t log_id, const std::vector<RunFailure>& failures) {
    if (failures.empty()) {
        return {};
    }
    const std::size_t kept = std::min(failures.size(), kept_failure_lines_per_run);
    return in_transaction(db, [&]() -> std::expected<void, std::string> {
        for (std::size_t i = 0; i < kept; ++i) {
            const auto seq = static_cast<std::int64_t>(i);
            auto inserted = execute(db.handle(),
                                    "INSERT OR REPLACE INTO sync_log_failures (log_id, seq, line) "
                                    "VALUES (?1, ?2, ?3)",
                                    log_id, seq, failures[i].line);
            if (!inserted) {
                return inserted;
            }
            if (failures[i].file_name.empty()) {
                continue;
            }
            inserted = execute(db.handle(),
                               "INSERT OR REPLACE INTO sync_log_failure_files (log_id, seq, "
                               "file_name) VALUES (?1, ?2, ?3)",
                               log_id, seq, failures[i].file_name);
            if (!inserted) {
                return inserted;
            }
        }
        return {};
    });
}

std::expected<std::vector<RunFailure>, std::string> list_run_failure_details(LocalDb& db,
                                                                             std::int64_t log_id) {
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
