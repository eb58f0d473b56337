#pragma once

#include <expected>
#include <string>

#include "store/records.h"
#include "store/statement.h"

namespace zv {

// Maps one synced_files row by column position: the columns of
// synced_files_table::select_list(). Internal to the store. Failure texts: the column reader's type
// mismatch, "Invalid column type {found} at index {i}, name: {column}: expected {wanted}".
[[nodiscard]] std::expected<SyncedFile, std::string> synced_file_from(const Statement& row);

}  // namespace zv
