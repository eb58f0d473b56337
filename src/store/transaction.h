#pragma once

#include <expected>
#include <functional>
#include <string>

#include "store/local_db.h"

struct sqlite3;

namespace zv {

// Runs `work` inside one write transaction (BEGIN IMMEDIATE ... COMMIT), so that
// other connections see either all of its writes or none. When `work` fails,
// or the commit fails, everything is rolled back and that failure text is given.
// Failure texts: SQLite's error text for BEGIN/COMMIT, or the text `work` gave.
[[nodiscard]] std::expected<void, std::string> in_transaction(
    LocalDb& db, const std::function<std::expected<void, std::string>()>& work);

// The same on a raw connection (the store's opening, before its LocalDb is
// ready for use).
[[nodiscard]] std::expected<void, std::string> in_transaction(
    sqlite3* db, const std::function<std::expected<void, std::string>()>& work);

}  // namespace zv
