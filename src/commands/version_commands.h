#pragma once

#include "commands/dispatcher.h"

namespace zv {

// The versions of one backup feed (one server's application) of the
// configured server, for the Restore page and `zorvane-backup versions`.
// Reads the store (and first gives new rows their time as a number,
// store/version_timeline.h); opens its own connection; thread-safe.

// get_versions: serverId (i64) or serverName (text: the name the server's
// versions were recorded with), appName (text), optional limit (i64, 1 to
// 1000; default 100), optional afterSeconds and afterId (i64, together: the
// `next` of the page before), optional asOf (text, sync/as_of_time.h, read on
// this machine's clock):
//   -> {versions: [...], more (boolean), next: {afterSeconds, afterId} or null,
//       asOfFound (boolean; only with asOf)}
// newest first; with asOf the page starts at the newest version at or before
// it (none found: no versions, asOfFound false). Each version:
//   id (row id), version_id, created_at (as the server wrote it, or null),
//   size, type (backup_type), file_name, local_path,
//   state ("intact", "here", "damaged", "missing", "removed": store/version_state.h),
//   archive_check (text or null).
// Whether a version is still on the server is not answered: that needs a call to it.
// Failure texts: the argument reader's; "DB error: " + text; the store's text;
// read_as_of_time's; "No server is set up: connect to a server first";
// "No versions of server \"{name}\" are recorded here";
// "Several servers are called \"{name}\": give the server's id".
[[nodiscard]] CommandAnswer get_versions(const CommandServices& services, const CommandCall& call);

// save_version_copy: versionId (i64: the server's version id, of the
// configured server), destination (text: the copy's full path; its folder
// must exist) or else toFolder (text: a folder, the copy taking the name of
// the version's file here, never the server's file_name), optional overwrite (boolean, default
// false: a file already at the destination is then refused, so the page can ask first)
//   -> {path: the copy's path}
// restore/version_copy.h: read below the sync folder without links, checked
// against the row's SHA-256 before it takes its name, nothing left on failure.
// A version whose file is not here (removed, missing) is refused.
// Progress goes to the sync environment's progress sink (bytes_* count the
// copy's bytes, current_file its name). Failure texts: the argument reader's;
// "DB error: " + text; the store's text; "No server is set up: connect to a
// server first"; "Version {id} is not recorded here"; "Version {id} is not on
// this computer ({state}): download it again first"; save_version_copy's.
[[nodiscard]] CommandAnswer save_version_copy_command(const CommandServices& services,
                                                      const CommandCall& call);

}  // namespace zv
