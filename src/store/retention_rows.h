#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/local_db.h"

namespace zv {

// What the retention policy weighs of one recorded version.
struct RetentionRow {
    std::int64_t id = 0;
    std::int64_t version_id = 0;
    std::int64_t server_id = 0;
    std::string app_name;
    std::optional<std::string> created_at;  // as the server wrote it
    std::int64_t file_size = 0;
    std::string local_path;
    std::string status;

    bool operator==(const RetentionRow&) const = default;
};

// Every recorded version of `origin` (server_origin of the server URL), by
// server id, application name and id. Failure texts: SQLite's error text, or
// the column mapping error of a bad row.
[[nodiscard]] std::expected<std::vector<RetentionRow>, std::string> list_retention_rows(
    LocalDb& db, std::string_view origin);

// Marks row `id` 'pruned' when it is still 'ok' with `file_size` (a row the
// run or a check changed meanwhile stays as it is). Gives whether it was
// marked. Failure texts: SQLite's error text.
[[nodiscard]] std::expected<bool, std::string> mark_pruned(LocalDb& db, std::int64_t id,
                                                           std::int64_t file_size);

}  // namespace zv
