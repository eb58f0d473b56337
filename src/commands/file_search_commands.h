#pragma once

#include "commands/dispatcher.h"

namespace zv {

// The Local Files page's own commands: a search over every recorded file, the
// number of its matches, and the servers that still have files here. They
// read the store only, open their own connection and give the answer;
// thread-safe.

// query (text of at most 256 characters; empty lists every file), serverId
// (optional i64), limit, offset (i64) -> {"files": array of SyncedFile,
// newest synced_at first, "more": whether another match follows, "total":
// the number of all matches, or null when counting them would cost more than
// the page (many matches: ask count_found_files)}. A file matches when its
// file_name, server_name or app_name holds the query's text (ASCII letters in
// either case; every character, NUL and quotes included, stands for itself).
// Quick at any number of files for most queries (store/file_search.h: a few
// rare shapes read every candidate); it runs inline.
// Failure texts: argument decoding (a longer query: "invalid args `query` for
// command `find_synced_files`: invalid length {n}, expected a string of at
// most 256 characters"); "DB error: " + text; the store's text of a failed
// search (no partial page).
[[nodiscard]] CommandAnswer find_synced_files(const CommandServices& services,
                                              const CommandCall& call);

// query, serverId as find_synced_files -> {"total": the number of its
// matches, "more": whether more than that match}: counting a query without a
// rare trigram stops after 10,000 matches ({"total": 10000, "more": true}),
// so that the answer is quick for any query; callers that only read "total"
// see a lower bound there. Runs on the executor.
// Failure texts as find_synced_files (with this command's name).
[[nodiscard]] CommandAnswer count_found_files(const CommandServices& services,
                                              const CommandCall& call);

// No arguments -> array of {"id", "name"}: every server that has files
// recorded here, by name.
// Failure texts: "DB error: " + text; the store's text.
[[nodiscard]] CommandAnswer get_local_servers(const CommandServices& services,
                                              const CommandCall& call);

}  // namespace zv
