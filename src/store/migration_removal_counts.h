#pragma once

#include <expected>
#include <string>

struct sqlite3;

namespace zv {

// The sixth migration step: sync_log gains files_removed and bytes_removed,
// the old versions the retention policy removed after each run (0 for the
// runs before). Every row stays. Its SQL is history (store/migrations.h).
//
// REQUIRES: a write transaction open on `db` (the runner's).
// Failure texts: SQLite's error text.
[[nodiscard]] std::expected<void, std::string> add_removal_counts(sqlite3* db);

}  // namespace zv
