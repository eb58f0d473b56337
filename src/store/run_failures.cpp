#include "store/run_failures.h"

#include <algorithm>

#include "store/statement.h"
#include "store/transaction.h"

namespace zv {

std::expected<void, std::string> record_run_failures(LocalDb& db, std::int64_t log_id,
                                                     const std::vector<std::string>& lines) {
    if (lines.empty()) {
        return {};
    }
    const std::size_t kept = std::min(lines.size(), kept_failure_lines_per_run);
    return in_transaction(db, [&]() -> std::expected<void, std::string> {
        for (std::size_t i = 0; i < kept; ++i) {
            auto inserted = execute(db.handle(),
                                    "INSERT OR REPLACE INTO sync_log_failures (log_id, seq, line) "
                                    "VALUES (?1, ?2, ?3)",
                                    log_id, static_cast<std::int64_t>(i), lines[i]);
            if (!inserted) {
                return inserted;
            }
        }
        return {};
    });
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
