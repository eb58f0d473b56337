#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "store/records.h"
#include "store/statement.h"

namespace zv {

// Maps one synced_files row by column position: the columns of
// synced_files_table::select_list(). Internal to the store. Failure texts: the column reader's type
// mismatch, "Invalid column type {found} at index {i}, name: {column}: expected {wanted}".
[[nodiscard]] std::expected<SyncedFile, std::string> synced_file_from(const Statement& row);

// Steps through every row, mapping each; the first row that cannot be mapped
// (or a failing step) ends the listing with its error and no list.
template <typename Record, typename Mapper>
std::expected<std::vector<Record>, std::string> collect(
    std::expected<Statement, std::string> statement, Mapper map) {
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    std::vector<Record> records;
    for (;;) {
        const auto row = statement->step();
        if (!row) {
            return std::unexpected(row.error());
        }
        if (!*row) {
            return records;
        }
        auto record = map(*statement);
        if (!record) {
            return std::unexpected(std::move(record.error()));
        }
        records.push_back(std::move(*record));
    }
}

}  // namespace zv
