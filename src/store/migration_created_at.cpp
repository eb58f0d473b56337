#include "store/migration_created_at.h"

#include <sqlite3.h>

#include <utility>

#include "store/statement.h"

namespace zv {
namespace {

constexpr std::string_view function_name = "zv_date_folder";

// date_folder_of as an SQL function of one text argument (NULL for anything
// else), so that one UPDATE fills every row.
void date_folder_function(sqlite3_context* context, int /*count*/, sqlite3_value** values) {
    const unsigned char* path = sqlite3_value_text(values[0]);
    if (sqlite3_value_type(values[0]) != SQLITE_TEXT || path == nullptr) {
        sqlite3_result_null(context);
        return;
    }
    const std::string_view text(reinterpret_cast<const char*>(path),
                                static_cast<std::size_t>(sqlite3_value_bytes(values[0])));
    const auto date = date_folder_of(text);
    if (!date) {
        sqlite3_result_null(context);
        return;
    }
    sqlite3_result_text(context, date->data(), static_cast<int>(date->size()), SQLITE_TRANSIENT);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::optional<std::string_view> date_folder_of(std::string_view local_path) {
    const std::size_t file_start = local_path.rfind('/');
    if (file_start == std::string_view::npos || file_start == 0 ||
        file_start + 1 == local_path.size()) {
        return std::nullopt;
    }
    const std::size_t folder_start = local_path.rfind('/', file_start - 1);
    if (folder_start == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view folder =
        local_path.substr(folder_start + 1, file_start - folder_start - 1);
    constexpr std::string_view shape = "dddd-dd-dd";
    if (folder.size() != shape.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 'd' ? !is_digit(folder[i]) : folder[i] != shape[i]) {
            return std::nullopt;
        }
    }
    return folder;
}

std::expected<void, std::string> add_created_at(sqlite3* db) {
    // A store that has the column already (made by this schema, then taken
    // for one of before versions by a user_version set back) keeps it.
    auto present = first_integer(Statement::prepare(
        db, "SELECT COUNT(*) FROM pragma_table_info('synced_files') WHERE name = 'created_at'"));
    if (!present) {
        return std::unexpected(std::move(present.error()));
    }
    if (present->value_or(0) == 0) {
        if (auto added = execute_batch(db, "ALTER TABLE synced_files ADD COLUMN created_at TEXT;");
            !added) {
            return added;
        }
    }
    if (sqlite3_create_function_v2(db, function_name.data(), 1,
                                   SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                   date_folder_function, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return std::unexpected(std::string(sqlite3_errmsg(db)));
    }
    auto filled =
        execute_batch(db,
                      "UPDATE synced_files SET created_at = zv_date_folder(local_path) "
                      "WHERE created_at IS NULL AND zv_date_folder(local_path) IS NOT NULL;");
    // The function lives only for this step: no other statement may call it.
    static_cast<void>(sqlite3_create_function_v2(db, function_name.data(), 1, SQLITE_UTF8, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr));
    return filled;
}

}  // namespace zv
