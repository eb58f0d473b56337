#pragma once

#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>

#include "store/local_db.h"

namespace zv {

// The search index of synced_files made in steps (store/search_schema.h): a
// store opened for the first time with its index missing and more than
// search_index_at_once_rows files gets it empty, so that opening it does not
// take a minute and a half; the rows are added here, a step at a time.

// Whether every row is in the index, so that searches may use it.
// Failure texts: SQLite's error text.
[[nodiscard]] std::expected<bool, std::string> search_index_ready(LocalDb& db);

// Adds up to `rows` of the rows still missing from the index, in one write
// transaction (so a sync run waits for at most one step), and answers whether
// the index is complete now. A complete index answers true at once.
// REQUIRES: no transaction open on `db`; rows > 0.
// Failure texts: SQLite's error text (the step is rolled back; the next one
// starts at the same row).
[[nodiscard]] std::expected<bool, std::string> fill_search_index_step(LocalDb& db,
                                                                      std::int64_t rows);

// Opens the store at `path` and fills its index until it is complete or `stop`
// is requested: steps of search_fill_step_rows rows (about half a second of
// the write lock each), a pause between them so that a sync run's writes get
// their turn, and a pause and another try after a failure (a store locked for
// longer than the busy timeout, say). Returns at once for a complete index.
// Blocks for as long as the filling takes (about two minutes at a million
// files): run it on a thread of its own.
void fill_search_index(const std::string& path, const std::stop_token& stop);

inline constexpr std::int64_t search_fill_step_rows = 5000;

}  // namespace zv
