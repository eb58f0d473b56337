#include "store/migration_removal_counts.h"

#include "store/statement.h"

namespace zv {

std::expected<void, std::string> add_removal_counts(sqlite3* db) {
    return execute_batch(db,
                         "ALTER TABLE sync_log ADD COLUMN files_removed INTEGER NOT NULL DEFAULT 0;"
                         "ALTER TABLE sync_log ADD COLUMN bytes_removed INTEGER NOT NULL DEFAULT 0;");
}

}  // namespace zv
