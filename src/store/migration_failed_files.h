#pragma once

#include <expected>
#include <string>

struct sqlite3;

namespace zv {

// The fourth migration step (version 3 to 4): table sync_log_failed_files,
// every version a run could not sync with where it belongs (store/failed_files.h),
// and the trigger that deletes its rows with their run. Runs made before keep
// their lines and causes and have no file list. Its SQL is history
// (store/migrations.h).
//
// REQUIRES: a write transaction open on `db` (the runner's).
// Failure texts: SQLite's error text.
[[nodiscard]] std::expected<void, std::string> add_failed_files(sqlite3* db);

}  // namespace zv
