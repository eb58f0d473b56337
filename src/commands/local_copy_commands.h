#pragma once

#include "commands/dispatcher.h"

namespace zv {

// No arguments -> the check of every recorded file's local copy:
//   {"checked": n,
//    "missing": {"count": n, "files": [local paths, at most 100]},
//    "damaged": {"count": n, "files": [local paths, at most 100]}}
// (files in the order of the records, newest first). What is missing or
// damaged is marked so ('missing', 'damaged') and last_sync_time is
// forgotten, so that the next run lists everything again and downloads those
// versions as it does any other; a file found intact again is marked 'ok'.
// Progress goes to the sync environment's progress sink as a run's does.
// Failure texts: "DB error: " + text; the store's text of a failed listing or
// of a failed marking (nothing is then marked).
[[nodiscard]] CommandAnswer verify_local_files(const CommandServices& services,
                                               const CommandCall& call);

}  // namespace zv
