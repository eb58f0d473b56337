/*
 * Turns the column table of the header into SQL text, bound parameters and filled records, so that
 * every loop here follows the same column order. To write, a statement made from record_sql goes
 * to bind_record, which numbers its parameters as the SQL text does. To read, a row selected with
 * select_list goes to synced_file_from, which counts its places as the list does. The two loops of
 * such a pair must skip the same columns, or values land in the wrong place.
 */
#include "store/synced_files_table.h"

#include "store/row_mapping.h"

namespace zv {
namespace synced_files_table {

namespace {

std::string make_record_sql() {
    std::string names;
    std::string values;
    int parameter = 0;
    for (const Column& column : columns) {
        // A column left out here gets its SQL default. A row that replaces another therefore
        // starts with archive_check and created_seconds NULL again, and with a new id.
        if (std::holds_alternative<NotWritten>(column.written)) {
            continue;
        }
        const std::string_view separator = names.empty() ? "" : ", ";
        names.append(separator).append(column.name);
        values.append(separator);
        if (const auto* constant = std::get_if<SqlConstant>(&column.written)) {
            values.append(constant->sql);
        } else {
            // Only a field takes a number: synced_at is ?10, status is the constant 'ok', and
            // origin is then ?11.
            values.append("?" + std::to_string(++parameter));
        }
    }
    return "INSERT OR REPLACE INTO " + std::string(table_name) + " (" + names + ") VALUES (" +
           values + ")";
}

}  // namespace

std::string create_table_sql() {
    std::string sql = "CREATE TABLE " + std::string(table_name) + " (";
    for (const Column& column : columns) {
        // Every column may end in a comma because the table constraints follow the last one.
        sql.append("\n    ").append(column.name).append(" ").append(column.definition).append(",");
    }
    sql.append("\n    ").append(table_constraints).append("\n)");
    return sql;
}

const std::string& record_sql() {
    static const std::string sql = make_record_sql();
    return sql;
}

std::expected<void, std::string> bind_record(Statement& statement, const NewSyncedFile& file) {
    int parameter = 0;
    for (const Column& column : columns) {
        // Starts out as success, so a column that is not written or holds a constant passes the
        // check below without using up a parameter number.
        std::expected<void, std::string> bound;
        if (const auto* number = std::get_if<std::int64_t NewSyncedFile::*>(&column.written)) {
            bound = statement.bind(++parameter, file.**number);
        } else if (const auto* text = std::get_if<std::string NewSyncedFile::*>(&column.written)) {
            bound = statement.bind(++parameter, std::string_view(file.**text));
        }
        if (!bound) {
            return bound;
        }
    }
    return {};
}

std::string select_list(std::string_view qualifier) {
    std::string list;
    for (const Column& column : columns) {
        // Leaves out origin, created_at and created_seconds, so the list has 13 names, at places 0
        // to 12.
        if (std::holds_alternative<std::monostate>(column.read)) {
            continue;
        }
        list.append(list.empty() ? "" : ", ").append(qualifier).append(column.name);
    }
    return list;
}

}  // namespace synced_files_table

std::expected<SyncedFile, std::string> synced_file_from(const Statement& row) {
    using synced_files_table::columns;
    SyncedFile file;
    // The row holds the columns read, in the table's order (select_list).
    int index = -1;
    for (const synced_files_table::Column& column : columns) {
        const auto& read = column.read;
        if (std::holds_alternative<std::monostate>(read)) {
            continue;
        }
        // Moves on only for a column that is read: status is at 11 and archive_check at 12, though
        // two unread columns stand between them. Columns a query selects after the list are not
        // touched.
        ++index;
        if (const auto* optional_text =
                std::get_if<std::optional<std::string> SyncedFile::*>(&read)) {
            auto value = row.optional_text(index);
            if (!value) {
                return std::unexpected(std::move(value.error()));
            }
            file.** optional_text = std::move(*value);
        } else if (const auto* number = std::get_if<std::int64_t SyncedFile::*>(&read)) {
            auto value = row.integer(index);
            if (!value) {
                return std::unexpected(std::move(value.error()));
            }
            file.** number = *value;
        } else if (const auto* text = std::get_if<std::string SyncedFile::*>(&read)) {
            auto value = row.text(index);
            if (!value) {
                return std::unexpected(std::move(value.error()));
            }
            file.** text = std::move(*value);
        }
    }
    return file;
}

}  // namespace zv
