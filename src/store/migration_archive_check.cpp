/*
 * Adds archive_check to synced_files when the table_info count is 0, then makes two partial
 * indexes on it, which must come after the column they name.
 */
#include "store/migration_archive_check.h"

#include <utility>

#include "store/statement.h"

namespace zv {

std::expected<void, std::string> add_archive_check(sqlite3* db) {
    auto present = first_integer(Statement::prepare(
        db, "SELECT COUNT(*) FROM pragma_table_info('synced_files') WHERE name = 'archive_check'"));
    if (!present) {
        return std::unexpected(std::move(present.error()));
    }
    if (present->value_or(0) == 0) {
        if (auto added =
                execute_batch(db, "ALTER TABLE synced_files ADD COLUMN archive_check TEXT;");
            !added) {
            return added;
        }
    }
    // GLOB minds case and matches from the start, so 'damaged: x' is indexed as damaged while
    // 'Damaged: x' is not.
    return execute_batch(db,
                         "CREATE INDEX IF NOT EXISTS idx_synced_unchecked ON synced_files(id) "
                         "WHERE archive_check IS NULL;\n"
                         "CREATE INDEX IF NOT EXISTS idx_synced_damaged ON synced_files(id) "
                         "WHERE archive_check GLOB 'damaged: *';");
}

}  // namespace zv
