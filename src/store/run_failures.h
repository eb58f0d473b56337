#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.h"
#include "store/local_db.h"

struct sqlite3;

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
// A bare line's structure is read from its words as a line stored before
// failures had kinds is (old_failure_lines.h). Failure texts: SQLite's error text.
[[nodiscard]] std::expected<void, std::string> record_run_failures(
    LocalDb& db, std::int64_t log_id, const std::vector<std::string>& lines);

// The same for lines that name their file: the first kept_failure_lines_per_run
// failures are stored, each file name beside its line (none for "").
[[nodiscard]] std::expected<void, std::string> record_run_failure_details(
    LocalDb& db, std::int64_t log_id, const std::vector<RunFailure>& failures);

// What a failure line is about.
enum class FailureScope {
    version,  // one version: "[sync] Download failed for version {id}: {error}",
              // "[sync] Could not record version {id}: {error}"
    listing,  // one server's listing: "[sync] Error fetching backups for {server}: {error}"
    run,      // the whole run: "[sync] {sign-in expired text}"
    other,    // any other line
};

// "version", "listing", "run" or "other".
[[nodiscard]] std::string_view failure_scope_name(FailureScope scope);

// One failure line with its structure, as the run that wrote it knew it: what
// it is about, the failure's kind and own text (`error`: the line without what
// names its version or server; the whole line for scope other), the version
// (0: none) and, for a listing, the server's name (`subject`; "" otherwise).
struct FailureRow {
    std::string line;
    std::string file_name;
    FailureScope scope = FailureScope::other;
    FailureKind kind = FailureKind::other;
    std::int64_t version_id = 0;
    std::string subject;
    std::string error;

    bool operator==(const FailureRow&) const = default;
};

// Stores the first kept_failure_lines_per_run `rows` of run `log_id`, in order,
// in one transaction (all or none), each line with its file name and its
// structure. Nothing is written for an empty list. Failure texts: SQLite's
// error text.
[[nodiscard]] std::expected<void, std::string> record_failure_rows(
    LocalDb& db, std::int64_t log_id, const std::vector<FailureRow>& rows);

// Adds `row` after the lines run `log_id` already has (also past
// kept_failure_lines_per_run: one line about the run as a whole, written after
// it ended, is never dropped for its per-item lines), in one transaction.
// Failure texts: SQLite's error text.
[[nodiscard]] std::expected<void, std::string> append_failure_row(LocalDb& db, std::int64_t log_id,
                                                                  const FailureRow& row);

// Writes the structure of line `seq` of run `log_id` (its row in
// sync_log_failure_causes, replacing one there). For the store's own writers
// and its migration. Failure texts: SQLite's error text.
[[nodiscard]] std::expected<void, std::string> insert_failure_cause(sqlite3* db,
                                                                    std::int64_t log_id,
                                                                    std::int64_t seq,
                                                                    const FailureRow& row);

// The kept failures of run `log_id` with their structure, in the order they
// were written. Failure texts: as list_run_failures; "Unknown failure scope
// `{name}`" or "Unknown failure kind `{name}`" for a row this program cannot read.
[[nodiscard]] std::expected<std::vector<FailureRow>, std::string> list_failure_rows(
    LocalDb& db, std::int64_t log_id);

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
