#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "store/local_db.h"

namespace zv {

// Why a run failed, line by line: the per-item failure lines a sync run wrote
// (the "[sync] ..." texts without their newline), kept beside the run's
// sync_log row in table sync_log_failures and deleted with that row (a trigger
// follows every deletion from sync_log, so pruning needs nothing more).

// The most lines kept for one run; later lines of a run are not kept (the
// first ones usually tell why, and a run over thousands of versions must not
// fill the store).
inline constexpr std::size_t kept_failure_lines_per_run = 100;

// One failure line and the file it is about ("" when it is about no file, for
// example a failed listing).
struct RunFailure {
    std::string line;
    std::string file_name;

    bool operator==(const RunFailure&) const = default;
};

// Stores the first kept_failure_lines_per_run `lines` of run `log_id`, in
// order, in one transaction (all or none). Nothing is written for an empty list.
// Failure texts: SQLite's error text.
[[nodiscard]] std::expected<void, std::string> record_run_failures(
    LocalDb& db, std::int64_t log_id, const std::vector<std::string>& lines);

// The same for lines that name their file: the first kept_failure_lines_per_run
// failures are stored, each file name beside its line (none for "").
[[nodiscard]] std::expected<void, std::string> record_run_failure_details(
    LocalDb& db, std::int64_t log_id, const std::vector<RunFailure>& failures);

// The kept lines of run `log_id`, in the order they were written; empty for a
// run without any (or without a row). Failure texts: SQLite's error text, or the
// column mapping error of a bad row.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> list_run_failures(
    LocalDb& db, std::int64_t log_id);

// The kept failures of run `log_id` with their file names ("" where none was
// stored), in the order they were written. Failure texts: as list_run_failures.
[[nodiscard]] std::expected<std::vector<RunFailure>, std::string> list_run_failure_details(
    LocalDb& db, std::int64_t log_id);

}  // namespace zv
