#pragma once

#include <expected>
#include <string>

struct sqlite3;

namespace zv {

// The fourth migration step (version 3 to 4): synced_files gains
// archive_check, whether the file's container could be read through (NULL:
// not checked yet), with partial indexes of the rows still to check and of
// the damaged ones, so that the background check and the problem banner find
// them without reading every row. Every row
// starts unchecked. A store that has the column already keeps it and its
// values. Every row, id and value else stays, and no trigger fires. Its SQL
// is history (store/migrations.h).
//
// REQUIRES: a write transaction open on `db` (the runner's).
// Failure texts: SQLite's error text.
[[nodiscard]] std::expected<void, std::string> add_archive_check(sqlite3* db);

}  // namespace zv
