/*
 * Adds created_seconds to synced_files when the table_info count is 0, then makes two indexes,
 * which must come after the column because both name it.
 */
#include "store/migration_version_times.h"

#include <utility>

#include "store/statement.h"

namespace zv {

std::expected<void, std::string> add_version_times(sqlite3* db) {
    auto present = first_integer(Statement::prepare(
        db,
        "SELECT COUNT(*) FROM pragma_table_info('synced_files') WHERE name = 'created_seconds'"));
    if (!present) {
        return std::unexpected(std::move(present.error()));
    }
    if (present->value_or(0) == 0) {
        if (auto added =
                execute_batch(db, "ALTER TABLE synced_files ADD COLUMN created_seconds INTEGER;");
            !added) {
            return added;
        }
    }
    // A column added above holds NULL in the rows already there, so idx_synced_time_unread starts
    // with all of them; a row leaves it once its created_seconds is set.
    return execute_batch(db,
                         "CREATE INDEX IF NOT EXISTS idx_synced_feed_time\n"
                         "    ON synced_files(origin, server_id, app_name, created_seconds DESC, "
                         "id DESC);\n"
                         "CREATE INDEX IF NOT EXISTS idx_synced_time_unread ON synced_files(id) "
                         "WHERE created_seconds IS NULL;");
}

}  // namespace zv
