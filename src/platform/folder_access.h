#pragma once

#include <string>

namespace zv {

// What stands in the way of using a folder, as the operating system tells it.
enum class FolderFault {
    none,
    missing,        // nothing at the path
    not_a_folder,   // a file (or anything but a folder) at the path
    no_permission,  // the user may not look in, create or write there
    read_only,      // the file system is mounted read-only
    other,          // anything else (the system's text is kept)
};

struct FolderAccess {
    FolderFault fault = FolderFault::none;
    // The system's description when fault is `other`.
    std::string detail;
};

// What is at `path` (an absolute path; links are followed): none for a
// folder. Stateless; thread-safe.
[[nodiscard]] FolderAccess inspect_folder(const std::string& path);

// Creates the one folder `path` (its parent must exist), readable by the user
// only; one that exists already is none.
[[nodiscard]] FolderAccess create_folder(const std::string& path);

// Whether this user can create a file in the folder `path`: creates a
// uniquely named empty file there and removes it again (the only proof that
// also holds for access lists and read-only mounts).
[[nodiscard]] FolderAccess probe_writable(const std::string& path);

}  // namespace zv
