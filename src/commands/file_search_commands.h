#pragma once

#include "commands/dispatcher.h"

namespace zv {

// The Local Files page's own commands: a search over every recorded file, the
// number of its matches, and the servers that still have files here. They
// read the store only, open their own connection and give the answer;
// thread-safe.

// query (text; empty lists every file), serverId (optional i64), limit,
// offset (i64) -> {"files": array of SyncedFile, newest synced_at first,
// "more": whether another match follows, "total": the number of all matches,
// or null when counting them would cost more than the page (many matches:
// ask count_found_files)}. A file matches when its file_name,
// server_name or app_name holds the query's text (ASCII letters in either case;
// no wildcards). Quick at any number of files or matches
// (store/file_search.h): it runs inline.
// Failure texts: argument decoding; "DB error: " + text; the store's text of a
// failed search (no partial page).
[[nodiscard]] CommandAnswer find_synced_files(const CommandServices& services,
                                              const CommandCall& call);

// query, serverId as find_synced_files -> {"total": the number of all its
// matches}. A second or more for a query that a million files match, so it
// runs on the executor and the page fills its count in when it arrives.
// Failure texts as find_synced_files.
[[nodiscard]] CommandAnswer count_found_files(const CommandServices& services,
                                              const CommandCall& call);

// No arguments -> array of {"id", "name"}: every server that has files
// recorded here, by name.
// Failure texts: "DB error: " + text; the store's text.
[[nodiscard]] CommandAnswer get_local_servers(const CommandServices& services,
                                              const CommandCall& call);

}  // namespace zv
