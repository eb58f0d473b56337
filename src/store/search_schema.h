#pragma once

#include <cstdint>

namespace zv {

// The search index of synced_files (synced_search): a trigram full-text index
// over file_name, server_name and app_name, so that finding a piece of text
// anywhere in those names looks up the rows that hold its trigrams instead of
// reading a million rows. The index stores no text of its own (it reads
// synced_files for that) and keeps no positions (detail=none), which keeps it
// small; triggers keep it in step with every insert, delete and change of a
// name, also the delete that INSERT OR REPLACE makes (recursive_triggers is on
// for every connection).
//
// A new store gets it with its schema (store/schema.h). A store made before
// the index existed gets it from the migration step that adopts such stores
// (store/migration_unversioned.h): built there and then for up to
// search_index_at_once_rows files; a larger store (building it takes about a
// minute and a half at a million files) gets it empty, with its rows marked as
// still to be added (synced_search_fill: ids next_id to last_id), which
// fill_search_index_step adds in steps while the program runs. The triggers
// leave rows of that range alone (the fill adds them as they are then), so
// every row is in the index exactly once; searches do not use the index until
// synced_search_fill is empty.
inline constexpr std::int64_t search_index_at_once_rows = 10000;

}  // namespace zv
