#include "store/file_status.h"

#include "store/statement.h"

namespace zv {

std::expected<void, std::string> set_synced_file_status(LocalDb& db, std::int64_t version_id,
                                                        std::string_view status) {
    return execute(db.handle(), "UPDATE synced_files SET status = ?2 WHERE version_id = ?1",
                   version_id, status);
}

}  // namespace zv
