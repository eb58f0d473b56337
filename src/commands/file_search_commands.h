#pragma once

#include "commands/dispatcher.h"

namespace zv {

// The Local Files page's own commands: a search over every recorded file and
// the servers that still have files here. Both read the store only, open
// their own connection and give the answer; thread-safe.

// query (text; empty lists every file), serverId (optional i64), limit,
// offset (i64) -> {"total": number of all matches, "files": array of
// SyncedFile, newest synced_at first}. A file matches when its file_name,
// server_name or app_name holds the query's text (ASCII letters in either case;
// no wildcards).
// Failure texts: argument decoding; "DB error: " + text; the store's text of a
// failed search (no partial page).
[[nodiscard]] CommandAnswer find_synced_files(const CommandServices& services,
                                              const CommandCall& call);

// No arguments -> array of {"id", "name"}: every server that has files
// recorded here, by name.
// Failure texts: "DB error: " + text; the store's text.
[[nodiscard]] CommandAnswer get_local_servers(const CommandServices& services,
                                              const CommandCall& call);

}  // namespace zv
