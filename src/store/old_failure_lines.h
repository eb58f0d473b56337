#pragma once

#include <string>

#include "store/run_failures.h"

namespace zv {

// Reads a failure line kept before failures carried their kind: a run wrote
// only the line (and its file), so what it is about, its version or server and
// its kind are read back from the line's words, once, when the store is
// brought to the version that keeps them (and for bare lines handed to
// record_run_failures). This is the one place that reads a failure's wording:
// everything a run writes now comes with its kind decided where the failure
// was born.
//
// The line forms a run wrote:
//   "[sync] Download failed for version {id}: {error}"  -> version, id, error
//   "[sync] Could not record version {id}: {error}"      -> version, id, kind record
//   "[sync] Error fetching backups for {server}: {error}" -> listing, server, error
//     (a server name holding ": " splits at the first one)
//   "[sync] Sign-in expired — sign in again in Settings" -> run, unauthorized
// and anything else is scope other, its error the whole line. The kind of an
// error is read from the prefixes and system texts those releases wrote
// ("Network error: ", "Cannot create dir: ", "No space left on device", ...);
// an error none of them fits is kind other. Pure.
[[nodiscard]] FailureRow failure_row_of_old_line(std::string line, std::string file_name);

}  // namespace zv
