#pragma once

#include <expected>
#include <string>

struct sqlite3;

namespace zv {

// The migration step that gives synced_files created_seconds (the version's
// created_at as a number, store/version_timeline.h), NULL in every row until
// the versions' listing reads it, with the index of each feed's versions in
// time order and the partial index of the rows still to read. A store that has
// the column already keeps it and its values. Every row, id and value else
// stays, and no trigger fires. Its SQL is history (store/migrations.h).
//
// REQUIRES: a write transaction open on `db` (the runner's).
// Failure texts: SQLite's error text.
[[nodiscard]] std::expected<void, std::string> add_version_times(sqlite3* db);

}  // namespace zv
