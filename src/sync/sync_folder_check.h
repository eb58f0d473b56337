#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace zv {

// Whether `path` can serve as the sync folder, decided before anything is
// signed in or stored: success when it is an absolute path to a folder that
// this user can write in, creating the missing folders on the way (each
// readable by the user only). Blocks on the file system; thread-safe.
//
// Failure text "This folder cannot be used: {reason}", with {reason}, in the
// order decided:
//   "the path is not absolute"                      (empty or relative)
//   "{part} is a file, not a folder"                (a file on the way, or the path itself)
//   "permission denied for {part}"                  (cannot look in, create or write)
//   "the file system is read-only"
//   "{part}: {the system's text}"                   (anything else)
[[nodiscard]] std::expected<void, std::string> check_sync_folder(std::string_view path);

}  // namespace zv
