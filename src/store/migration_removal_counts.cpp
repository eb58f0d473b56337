#include "store/migration_removal_counts.h"

#include <string>
#include <utility>

#include "store/statement.h"

namespace zv {

std::expected<void, std::string> add_removal_counts(sqlite3* db) {
    // A store that has the columns already (made by this schema, then taken
    // for one of before versions by a user_version set back) keeps them.
    for (const char* column : {"files_removed", "bytes_removed"}) {
        auto present = first_integer(Statement::prepare(
            db, std::string("SELECT COUNT(*) FROM pragma_table_info('sync_log') WHERE name = '") +
                    column + "'"));
        if (!present) {
            return std::unexpected(std::move(present.error()));
        }
        if (present->value_or(0) != 0) {
            continue;
        }
        if (auto added = execute_batch(db, std::string("ALTER TABLE sync_log ADD COLUMN ") +
                                               column + " INTEGER NOT NULL DEFAULT 0;");
            !added) {
            return added;
        }
    }
    return {};
}

}  // namespace zv
