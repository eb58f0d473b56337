/*
 * Keeps the outcome of container checks in the archive_check column of synced_files. One query
 * hands out rows without an outcome, a write fills outcomes in, and another query picks out the
 * damaged rows. A written outcome takes its row out of the first listing, so the column itself
 * carries the progress.
 */
#include "store/archive_checks.h"

#include <utility>

#include "store/row_mapping.h"
#include "store/statement.h"
#include "store/synced_files_table.h"

namespace zv {
std::expected<std::vector<SyncedFile>, std::string> list_files_to_check(LocalDb& db,
                                                                        std::int64_t after_id,
                                                                        std::int64_t limit) {
    // The WHERE repeats the partial index's own condition, so SQLite uses it.
    static const std::string sql = "SELECT " + synced_files_table::select_list() +
                                   " FROM synced_files INDEXED BY idx_synced_unchecked "
                                   "WHERE archive_check IS NULL AND id > ?1 AND status = 'ok' "
                                   "ORDER BY id LIMIT ?2";
    // `after_id` is exclusive: the last id of one batch starts the next, and rows still NULL
    // behind it are not handed out again.
    return collect<SyncedFile>(prepare_bound(db.handle(), sql, after_id, limit), synced_file_from);
}

std::expected<void, std::string> write_archive_checks(LocalDb& db,
                                                      std::span<const ArchiveCheckResult> results) {
    for (const ArchiveCheckResult& result : results) {
        auto written =
            execute(db.handle(), "UPDATE synced_files SET archive_check = ?1 WHERE id = ?2",
                    std::string_view(result.text), result.row_id);
        // Stops at the first failure; without a transaction around the call, the results before it
        // stay written.
        if (!written) {
            return written;
        }
    }
    return {};
}

std::expected<std::vector<SyncedFile>, std::string> list_damaged_archives(LocalDb& db) {
    // INDEXED BY makes the prepare fail when the index is missing or unusable, instead of scanning
    // the whole table.
    static const std::string sql = "SELECT " + synced_files_table::select_list() +
                                   " FROM synced_files INDEXED BY idx_synced_damaged "
                                   "WHERE archive_check GLOB 'damaged: *' ORDER BY id";
    return collect<SyncedFile>(Statement::prepare(db.handle(), sql), synced_file_from);
}

}  // namespace zv
