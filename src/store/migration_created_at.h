#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

namespace zv {

// The second migration step (version 1 to 2): synced_files gains created_at,
// the version's creation time as the server wrote it (text; NULL when not
// known). A download writes it with its row from then on. A row made before
// takes the name of its date folder when that is a date ("2024-05-01", the
// first ten bytes of the created_at it was downloaded with), else NULL
// ("unknown-date", or a file that does not lie in a date folder). A store
// that has the column already keeps it and its values; only its rows without
// a time take one. Every row, id and value else stays, and no trigger fires.
// Its SQL is history (store/migrations.h).
//
// REQUIRES: a write transaction open on `db` (the runner's).
// Failure texts: SQLite's error text.
[[nodiscard]] std::expected<void, std::string> add_created_at(sqlite3* db);

// The date folder of a recorded file, as the step reads it: the name of the
// folder that holds the file at `local_path` when it reads "DDDD-DD-DD" (ASCII
// digits), else nullopt. Pure.
[[nodiscard]] std::optional<std::string_view> date_folder_of(std::string_view local_path);

}  // namespace zv
