#pragma once

#include <expected>
#include <string>

struct sqlite3;

namespace zv {

// The third migration step (version 2 to 3): each kept failure line gets its
// structure beside it, in table sync_log_failure_causes (what it is about, its
// kind, its version, its server and the failure's own text; see
// store/run_failures.h), with the trigger that deletes it with its run. The
// lines already kept get theirs once, here, read from their words
// (failure_row_of_old_line); their lines, file names and ids stay as they are.
//
// REQUIRES: a write transaction open on `db` (the runner's).
// Failure texts: SQLite's error text.
[[nodiscard]] std::expected<void, std::string> migrate_failure_causes(sqlite3* db);

}  // namespace zv
