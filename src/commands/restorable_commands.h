#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "commands/dispatcher.h"
#include "store/local_db.h"

namespace zv {

// No arguments -> the check of every recorded file's container (can each
// backup really be restored?), beside verify_local_files:
//   {"checked": n, "intact": n,
//    "damaged": {"count": n, "files": [local paths, at most 100]},
//    "not_checked": n,
//    "unreadable": {"count": n, "files": [local paths, at most 100]}}
// (files in the order of the records, newest first). Each verdict is kept in
// its row's archive_check (restore/recorded_file_check.h: a damaged copy that
// is no longer the server's bytes is also marked for a new download); a file
// that cannot be read (missing, outside the sync folder, a link) is counted
// as unreadable and its row left as it was. Reads on several threads, whatever
// the setting test_archives says. Progress goes to the sync environment's
// progress sink as a run's does (versions_* count files, bytes_* their
// recorded sizes). Failure texts: "DB error: " + text; the store's text of a
// failed listing or of a failed write (nothing is then written).
[[nodiscard]] CommandAnswer check_restorable(const CommandServices& services,
                                             const CommandCall& call);

// The causes of the problem banner for backups that cannot be restored, one
// per reason and per whether the server's copy is damaged too, most files
// first, each:
//   {"cause": "{n} backups cannot be restored: {reason}" ("1 backup ..." for
//    one), "kind": "version", "count": n, "example": file name of the first,
//    "cause_kind": "not_restorable", "same_as_server": true | false,
//    "note": "The server's copy is damaged too: downloading again will not
//    help." or null, "files": [local paths, at most 100]}
// same_as_server is true when the files' bytes were found to be the server's
// (their SHA-256 is the row's file_hash and they are still marked ok).
// Failure texts: SQLite's error text.
[[nodiscard]] std::expected<nlohmann::ordered_json, std::string> restorable_causes(LocalDb& db);

}  // namespace zv
