#pragma once

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/env.h"
#include "platform/failure.h"
#include "platform/folder.h"

namespace zv {

// The sync folder of one run and the folders below it, held open.
//
// The sync folder itself is opened by its path, following links (people
// point it at another disk), once: the first time the run needs it. Every
// folder below it is opened inside its parent without following a link, so
// a link planted as a server, application or date folder never leads a
// download elsewhere; such a version fails and the next run tries again.
// Folders made here are 0700; existing ones keep their mode.
//
// Each folder is opened once per run and shared by the downloads into it.
// Thread-safe; `system` must outlive the object.
class SyncFolder {
  public:
    SyncFolder(const Env& system, std::string path) : system_(system), path_(std::move(path)) {}

    // The folder at `relative` (single names, outermost first) below the sync
    // folder; with `create`, the missing ones are made, otherwise a missing
    // one gives nullptr (no failure).
    // Failures are of kind cannot_create (disk_full or no_access when the
    // system's error says so; cannot_create_dir). Failure texts:
    //   "Cannot create dir: " + the sync folder's path + ": " + system text;
    //   "Cannot create dir: {relative path} is a symbolic link";
    //   "Cannot create dir: {relative path}: " + system text (for example
    //   "Not a directory" when a file is in the way).
    // Each names in Failure::folder where it was refused: the sync folder's
    // path for the first, the full path of the folder that was to hold the
    // failing one for the others.
    [[nodiscard]] std::expected<std::shared_ptr<const Folder>, Failure> open(
        std::span<const std::string> relative, bool create);

  private:
    const Env& system_;
    const std::string path_;

    std::mutex mutex_;
    // Guarded by mutex_: the folders opened so far, by relative path ("" is
    // the sync folder itself).
    std::map<std::string, std::shared_ptr<const Folder>> opened_;
};

// A folder below the sync folder that cannot be made or opened: `prefix` and
// the system's text, of kind cannot_create unless the error says the disk is
// full or access is refused (disk_failure_kind).
[[nodiscard]] inline Failure cannot_create_dir(std::string_view prefix, std::error_code error) {
    return disk_failure(prefix, error, FailureKind::cannot_create);
}

}  // namespace zv
