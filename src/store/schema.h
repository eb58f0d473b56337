#pragma once

#include <string>

namespace zv {

// The newest schema of local.db, as a brand-new file gets it in one step (a
// store made by an earlier version reaches the same schema through the steps
// of store/migrations.h). The SQL of synced_files comes from its column list
// (store/synced_files_table.h); the rest is written here.
//
// sync_config: the configuration, one text value per key (store/config.h).
//
// synced_files: one row per downloaded version. A version id is unique only on
// the central server that issued it, so a row belongs to its server (origin)
// and is unique per origin. The last three indexes serve the window's reads on
// large stores: the listing of one server's files newest first (otherwise
// every row of that server is fetched and sorted: 0.6 s at a million rows), the
// sum of the downloaded sizes (otherwise the whole table is read: 0.9 s), and
// the check whether another version holds a file name.
//
// sync_log: one row per run. sync_log_failures keeps the failure lines of each
// run (why it had errors); sync_log_failure_files names the file a line is
// about (same log_id and seq; no row for a line about no file);
// sync_log_failure_causes holds each line's structure (what it is about, its
// kind, its version, its server, the failure's own text; store/run_failures.h),
// one row per line. Triggers delete all three together with their run's row.
//
// synced_totals: the totals of synced_files that the window asks for all the
// time (row count and the bytes of the 'ok' rows), kept in one row by
// triggers, so that reading them does not visit a million rows. The triggers
// fire for every insert, delete and update, also the delete of a row that
// INSERT OR REPLACE replaces (with recursive_triggers on, which every
// connection of ours sets).
//
// synced_search: the search index of synced_files (store/search_schema.h),
// kept by triggers that leave alone the rows still to be added to it
// (synced_search_fill, store/search_index.h).
//
// Statements in order, each ending with ";". Built once; never changes while
// the program runs.
[[nodiscard]] const std::string& newest_schema_batch();

}  // namespace zv
