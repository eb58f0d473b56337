#pragma once

#include <expected>
#include <string>

namespace zv {

// Folders that hold what is the user's alone (local.db, the socket that finds
// the running agent): readable by the user only from their first moment, and
// looked at before they are trusted. Stateless; thread-safe.

// Creates the folder `path` and every missing folder above it, each with mode
// 0700 whatever the umask: each is made with that mode, so it never exists
// with a wider one. Folders that exist already keep their modes (they are the
// user's). Something other than a folder at `path` itself is left for the
// caller's next step to report. Failure text: the system's description of the
// first folder that cannot be made (e.g. "Not a directory", "Permission denied").
[[nodiscard]] std::expected<void, std::string> make_private_folders(const std::string& path);

// Whether `path` is a folder no other user can reach: a folder itself (a link
// is not followed), owned by the effective user, without permissions for its
// group or others. Failure texts, each beginning with the path:
//   "{path} is not a folder"
//   "{path} belongs to another user (uid {n})"
//   "{path} is open to other users (mode {octal}, not 0700)"
//   "{path}: " + the system's description when it cannot be looked at.
[[nodiscard]] std::expected<void, std::string> check_private_folder(const std::string& path);

}  // namespace zv
