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
//   "the path holds a NUL character"                (the system would read a shorter one)
//   "{part} is a file, not a folder"                (a file on the way, or the path itself)
//   "permission denied for {part}"                  (cannot look in, create or write)
//   "the file system is read-only"
//   "{part}: {the system's text}"                   (anything else)
[[nodiscard]] std::expected<void, std::string> check_sync_folder(std::string_view path);

// The first two reasons above alone, from the text of `path` without touching
// the file system: what any stored or saved sync folder must be, so that
// backups never land in whatever folder the process was started from.
// Thread-safe (pure).
[[nodiscard]] std::expected<void, std::string> check_sync_folder_path(std::string_view path);

}  // namespace zv
