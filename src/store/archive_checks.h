#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "store/local_db.h"
#include "store/records.h"

namespace zv {

// The rows the check of each file's container (synced_files.archive_check)
// reads and writes.

// Up to `limit` rows with status 'ok' whose container was not checked yet
// (archive_check NULL) and whose id is above `after_id`, by id. Reads only
// the rows still to check (a partial index of them), so it costs the same
// in a store of a million checked rows. Failure texts: SQLite's error text,
// or the mapping error of the first bad row.
[[nodiscard]] std::expected<std::vector<SyncedFile>, std::string> list_files_to_check(
    LocalDb& db, std::int64_t after_id, std::int64_t limit);

// One check's outcome for one row.
struct ArchiveCheckResult {
    std::int64_t row_id = 0;
    std::string text;  // what archive_check keeps (restore/restorable_verdict.h)
};

// Writes each result into its row's archive_check (a row that is gone, or
// was replaced by a new download under a new id, is left alone). Does not
// open a transaction of its own: a caller that writes several wraps them in
// one. Failure texts: SQLite's error text.
[[nodiscard]] std::expected<void, std::string> write_archive_checks(
    LocalDb& db, std::span<const ArchiveCheckResult> results);

// Every row whose archive_check says "damaged: ...", by id (a partial index
// of them keeps this quick however many rows are intact). Failure texts:
// SQLite's error text, or the mapping error of the first bad row.
[[nodiscard]] std::expected<std::vector<SyncedFile>, std::string> list_damaged_archives(
    LocalDb& db);

}  // namespace zv
