#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>

#include "platform/env.h"
#include "platform/failure.h"

namespace zv {

// One recorded version to copy out ("Save a copy"), and where to.
struct VersionCopy {
    std::string sync_folder;  // the recorded files lie below it
    std::string source;       // the row's local_path, below sync_folder
    std::string file_hash;    // the row's: the copy is checked against it when it is a SHA-256
    std::string destination;  // the copy's full path (its folder must exist)
    bool overwrite = false;   // replace a file already at `destination`
};

// Told the bytes copied so far, after each piece.
using CopyProgress = std::function<void(std::uint64_t copied)>;

// Copies a recorded version's file to `destination` and gives that path.
//
// The source is opened below the sync folder without following a link
// (platform/readable_file.h): a link planted in its place, or in a folder on
// its way, is refused, never read through. The copy is written into a new
// file beside the destination (created new, never through a link, mode
// 0600), hashed with SHA-256 as each piece is written, flushed, compared with
// the row's SHA-256 when the row has one, and only then renamed to its name
// in one step; on any failure or a stop, the new file is removed and nothing
// else is touched. A name already taken is replaced only with `overwrite`
// (a link there is replaced as a name, never followed); a folder there never.
// The destination's folder is opened by its path as the user chose it (its
// own links followed), through `system`.
//
// Failure texts (kinds in brackets):
//   "Cannot read {source}: {reason}" (disk; no_access), and for a link on the
//     way "Cannot read {source}: a symbolic link is in the way";
//   "Cannot save to {folder}: {reason}" when the folder cannot be opened
//     (disk; no_access);
//   "{name} already exists in {folder}" (other) without overwrite, and
//     "{name} in {folder} is a folder" (other);
//   "Cannot save the copy: {reason}" for a write, flush or rename that fails
//     (disk_full for a full disk: "Cannot save the copy: No space left on
//     device"; no_access; disk);
//   "The copy does not match the backup's checksum: expected {e}, got {a}"
//     (checksum) - the version's file here changed since it was downloaded;
//   "The file changed while it was copied" (disk): fewer bytes than when opened;
//   "The copy was cancelled" (other) when `stop` was requested.
// Blocking; thread-safe for different destinations.
[[nodiscard]] std::expected<std::string, Failure> save_version_copy(const VersionCopy& copy,
                                                                    const Env& system,
                                                                    const std::stop_token& stop,
                                                                    const CopyProgress& progress);

}  // namespace zv
