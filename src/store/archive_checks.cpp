#include "store/archive_checks.h"

#include <utility>

#include "store/row_mapping.h"
#include "store/statement.h"
#include "store/synced_files_table.h"

namespace zv {
namespace {

std::expected<std::vector<SyncedFile>, std::string> rows_of(
    std::expected<Statement, std::string> statement) {
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    std::vector<SyncedFile> files;
    for (;;) {
        const auto row = statement->step();
        if (!row) {
            return std::unexpected(row.error());
        }
        if (!*row) {
            return files;
        }
        auto file = synced_file_from(*statement);
        if (!file) {
            return std::unexpected(std::move(file.error()));
        }
        files.push_back(std::move(*file));
    }
}

}  // namespace

std::expected<std::vector<SyncedFile>, std::string> list_files_to_check(LocalDb& db,
                                                                        std::int64_t after_id,
                                                                        std::int64_t limit) {
    // The WHERE repeats the partial index's own condition, so SQLite uses it.
    static const std::string sql = "SELECT " + synced_files_table::select_list() +
                                   " FROM synced_files INDEXED BY idx_synced_unchecked "
                                   "WHERE archive_check IS NULL AND id > ?1 AND status = 'ok' "
                                   "ORDER BY id LIMIT ?2";
    return rows_of(prepare_bound(db.handle(), sql, after_id, limit));
}

std::expected<void, std::string> write_archive_checks(LocalDb& db,
                                                      std::span<const ArchiveCheckResult> results) {
    for (const ArchiveCheckResult& result : results) {
        auto written =
            execute(db.handle(), "UPDATE synced_files SET archive_check = ?1 WHERE id = ?2",
                    std::string_view(result.text), result.row_id);
        if (!written) {
            return written;
        }
    }
    return {};
}

std::expected<std::vector<SyncedFile>, std::string> list_damaged_archives(LocalDb& db) {
    static const std::string sql = "SELECT " + synced_files_table::select_list() +
                                   " FROM synced_files INDEXED BY idx_synced_damaged "
                                   "WHERE archive_check GLOB 'damaged: *' ORDER BY id";
    return rows_of(Statement::prepare(db.handle(), sql));
}

}  // namespace zv
