#pragma once

#include <expected>
#include <string>
#include <string_view>

struct sqlite3;

namespace zv {

// The first migration step (version 0 to 1): brings a store made before the
// schema had a version number, in any shape such a release left it, to the
// schema of the last of those releases, which is version 1. Those releases
// probed the file at every open and added what it lacked, so a store may lack
// any of the later parts, in any combination:
//
// - the indexes idx_synced_server_at, idx_synced_status_size and
//   idx_synced_local_path, the tables sync_log_failures and
//   sync_log_failure_files with their triggers, synced_search_fill: made
//   (unversioned_tables_batch, every statement "IF NOT EXISTS");
// - origin on synced_files ("version_id ... UNIQUE" instead of
//   "UNIQUE (origin, version_id)"): synced_files is rebuilt, every row keeping
//   its id and values and taking as its origin the server configured then
//   (server_origin of server_url), and ids are still never reused;
// - the kept totals (synced_totals and its three triggers): made and counted
//   from the rows;
// - the search index (synced_search and its three triggers): made, and built
//   at once for up to search_index_at_once_rows files, else left empty with
//   its rows marked as still to add (store/search_index.h); an index that is
//   there keeps its content and gets its triggers in their last form (the
//   first ones did not know synced_search_fill).
//
// Every row, id and sqlite_sequence value stays. Its SQL is history: it is
// what those releases wrote, and it does not change when the newest schema
// does (store/migrations.h).
//
// REQUIRES: a write transaction open on `db` (the runner's).
// Failure texts: SQLite's error text.
[[nodiscard]] std::expected<void, std::string> migrate_unversioned_store(sqlite3* db);

// The tables, indexes and triggers of the last release without a version
// number, every statement "IF NOT EXISTS" (as that release ran them at every
// open, without its per-connection pragmas). Tests build the stores of that
// release with it.
extern const std::string_view unversioned_tables_batch;

}  // namespace zv
