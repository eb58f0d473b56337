#pragma once

#include <expected>
#include <stop_token>
#include <string>

#include "platform/failure.h"
#include "restore/container_check.h"
#include "restore/restorable_verdict.h"

namespace zv {

// Whether the backup file at `path` could really be restored: its container
// read through to its end. `path` must lie below `sync_folder` (which may be a
// link); nothing below it is followed when it is a link. SQLite database files
// get check_sqlite_file, everything else check_container within `limits`.
//
// Failures (the file could not be read, so nothing is known of it; kind disk,
// no_access or cannot_create as the system's error says):
//   "Cannot check {path}: it is not in the sync folder"
//   "Cannot check {path}: a symbolic link is in the way"
//   "Cannot check {path}: it is not a plain file"
//   "Cannot check {path}: {system's text}" (missing, not readable, ...)
//   "The check was stopped" once `stop` asked for it (a check under way ends
//   at its next block read)
// Thread-safe: each call opens and reads on its own.
[[nodiscard]] std::expected<RestorableVerdict, Failure> check_restorable_file(
    const std::string& sync_folder, const std::string& path, const UnpackLimits& limits = {},
    const std::stop_token& stop = {});

// The failure text of a check that was stopped.
inline constexpr std::string_view check_stopped_text = "The check was stopped";

}  // namespace zv
