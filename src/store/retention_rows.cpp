/*
 * Reads the synced_files rows of one origin so that a retention run can weigh them, and later
 * turns single rows from ok to pruned. The listing steps one prepared statement and maps each
 * result row by column position; the first failure gives up the whole list instead of returning
 * part of it. Marking repeats in its WHERE clause the size the caller saw, so a row that changed
 * between listing and marking is left alone.
 */
#include "store/retention_rows.h"

#include <sqlite3.h>

#include <utility>

#include "store/file_status.h"
#include "store/statement.h"

namespace zv {
namespace {

std::expected<RetentionRow, std::string> row_from(const Statement& statement) {
    auto id = statement.integer(0);
    auto version_id = statement.integer(1);
    auto server_id = statement.integer(2);
    auto app_name = statement.text(3);
    auto created_at = statement.optional_text(4);
    auto file_size = statement.integer(5);
    auto local_path = statement.text(6);
    auto status = statement.text(7);
    // A column that was read gives a null pointer here, so the loop returns the error of the
    // leftmost bad column. The dereferences below rely on all eight having passed.
    for (const std::string* error :
         {id ? nullptr : &id.error(), version_id ? nullptr : &version_id.error(),
          server_id ? nullptr : &server_id.error(), app_name ? nullptr : &app_name.error(),
          created_at ? nullptr : &created_at.error(), file_size ? nullptr : &file_size.error(),
          local_path ? nullptr : &local_path.error(), status ? nullptr : &status.error()}) {
        if (error != nullptr) {
            return std::unexpected(*error);
        }
    }
    return RetentionRow{.id = *id,
                        .version_id = *version_id,
                        .server_id = *server_id,
                        .app_name = std::move(*app_name),
                        .created_at = std::move(*created_at),
                        .file_size = *file_size,
                        .local_path = std::move(*local_path),
                        .status = std::move(*status)};
}

}  // namespace

std::expected<std::vector<RetentionRow>, std::string> list_retention_rows(LocalDb& db,
                                                                          std::string_view origin) {
    // The column order is tied to the indexes 0 to 7 in row_from, so the two must change together.
    auto statement = Statement::prepare(
        db.handle(),
        "SELECT id, version_id, server_id, app_name, created_at, file_size, local_path, status "
        "FROM synced_files WHERE origin = ?1 ORDER BY server_id, app_name, id");
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    if (auto bound = statement->bind(1, origin); !bound) {
        return std::unexpected(std::move(bound.error()));
    }
    std::vector<RetentionRow> rows;
    for (;;) {
        const auto stepped = statement->step();
        if (!stepped) {
            return std::unexpected(stepped.error());
        }
        if (!*stepped) {
            return rows;
        }
        auto row = row_from(*statement);
        if (!row) {
            return std::unexpected(std::move(row.error()));
        }
        rows.push_back(std::move(*row));
    }
}

std::expected<bool, std::string> mark_pruned(LocalDb& db, std::int64_t id, std::int64_t file_size) {
    // A row listed as ok with 500 bytes that now has 700 matches nothing and gives false, as does
    // an unknown id or a second call for a row already pruned.
    auto marked = execute(db.handle(),
                          "UPDATE synced_files SET status = ?2 WHERE id = ?1 AND status = ?3 "
                          "AND file_size = ?4",
                          id, file_status::pruned, file_status::ok, file_size);
    if (!marked) {
        return std::unexpected(std::move(marked.error()));
    }
    // The count belongs to the latest finished write on this connection, so it has to be read
    // before another one runs. Changes made by triggers are not part of it.
    return sqlite3_changes(db.handle()) > 0;
}

}  // namespace zv
