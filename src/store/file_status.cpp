/*
 * Rewrites one recorded file's status with a single bound UPDATE.
 */
#include "store/file_status.h"

#include "store/statement.h"

namespace zv {

std::expected<void, std::string> set_synced_file_status(LocalDb& db, std::int64_t row_id,
                                                        std::string_view status) {
    // Arguments follow the parameter numbers, not their order in the SQL: row_id is ?1, status ?2.
    return execute(db.handle(), "UPDATE synced_files SET status = ?2 WHERE id = ?1", row_id,
                   status);
}

}  // namespace zv
