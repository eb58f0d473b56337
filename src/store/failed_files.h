#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "store/local_db.h"

namespace zv {

// Every version a run could not sync, each with where it belongs, so that a
// person can see which files a failure hit, not only how many: kept in table
// sync_log_failed_files beside the run's sync_log row and deleted with it. A
// version the run did not try (it stopped asking a server that no longer
// answered) is kept the same way, with the reason it was not tried.

// The most files kept for one run: enough for any failing run a person reads
// through; a run over more versions than that keeps the first ones.
inline constexpr std::size_t kept_failed_files_per_run = 10000;
// Runs whose failed files are kept: the newest ones. Older runs keep their
// grouped causes (run_failures.h), not their file lists, so that a store whose
// runs fail for days does not fill with the same lists.
inline constexpr std::int64_t runs_with_failed_files = 20;

// One version a run could not sync: its file name as the server sent it, the
// server's and application's names, the folder it was to be written into
// (full path; "" when no folder could be given it), and the failure.
struct FailedFile {
    std::int64_t version_id = 0;
    std::string file_name = {};
    std::string server_name = {};
    std::string app_name = {};
    std::string folder = {};
    FailureKind kind = FailureKind::other;
    std::string error = {};

    bool operator==(const FailedFile&) const = default;
};

// Stores the first kept_failed_files_per_run `files` of run `log_id`, in order,
// and forgets the failed files of every run but the newest
// runs_with_failed_files, in one transaction (all or none). Nothing is written
// for an empty list. Failure texts: SQLite's error text.
[[nodiscard]] std::expected<void, std::string> record_failed_files(
    LocalDb& db, std::int64_t log_id, const std::vector<FailedFile>& files);

// One page of a run's failed files, in the order they were written, and how
// many the run kept in all.
struct FailedFilesPage {
    std::vector<FailedFile> files;
    std::int64_t total = 0;

    bool operator==(const FailedFilesPage&) const = default;
};

// Files `offset` .. `offset + limit - 1` of run `log_id` (SQLite's LIMIT and
// OFFSET: a negative limit means no bound); empty for a run without any.
// Failure texts: SQLite's error text, the column mapping error of a bad row,
// "Unknown failure kind `{name}`" for a row this program cannot read.
[[nodiscard]] std::expected<FailedFilesPage, std::string> list_failed_files(LocalDb& db,
                                                                            std::int64_t log_id,
                                                                            std::int64_t limit,
                                                                            std::int64_t offset);

}  // namespace zv
