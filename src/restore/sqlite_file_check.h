#pragma once

#include <stop_token>
#include <string_view>

#include "platform/readable_file.h"
#include "restore/restorable_verdict.h"

namespace zv {

// The first bytes of every SQLite 3 database file.
inline constexpr std::string_view sqlite_file_magic{"SQLite format 3\0", 16};

// Checks the SQLite database `file` (its first bytes are sqlite_file_magic):
// damaged "SQLite database ends early" when its header counts more pages than
// the file holds; otherwise SQLite's own "PRAGMA integrity_check" on the file
// opened read-only and immutable (nothing written, no journal looked for, no
// lock taken) through its path without links: intact when it answers "ok",
// damaged "SQLite database fails its integrity check" when it finds a fault
// or SQLite cannot read the file as a database. Never fails; a file that
// cannot be opened is "SQLite database cannot be opened". A stop requested
// through `stop` interrupts the check, with a verdict that means nothing.
// Thread-safe (a connection of its own per call).
[[nodiscard]] RestorableVerdict check_sqlite_file(const ReadableFile& file,
                                                  const std::stop_token& stop = {});

}  // namespace zv
