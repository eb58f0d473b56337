#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "platform/folder.h"
#include "sync/sync_folder.h"

namespace zv {

// The staging folder inside `parent`: where downloads are written until they
// are complete and renamed into their destinations (DownloadFile). Its name is
// staging_folder_name(), which the layout never produces. It is private: made
// with mode 0700, one of this user's narrowed to 0700 if it was wider, never
// reached through a link, and refused when it belongs to another user (who
// could otherwise swap a finished file for one of theirs before it is
// renamed). With `create` it is made when missing; without, a missing one
// gives nullptr. `shown_as` names it in the failure texts:
//   "Cannot create dir: {shown_as} is a symbolic link";
//   "Cannot create dir: {shown_as} belongs to another user";
//   "Cannot create dir: {shown_as}: " + system text (something else is there,
//   it cannot be made or narrowed).
// Thread-safe.
[[nodiscard]] std::expected<std::shared_ptr<const Folder>, Failure> open_staging_folder(
    const Folder& parent, std::string_view shown_as, bool create);

// The staging folders of one run's downloads below its sync folder: one for
// each mount that its destinations lie on, so that the final rename never
// crosses mounts (which fails, "Invalid cross-device link", even between two
// mounts of one file system). For a destination on the sync folder's own
// mount it is the one in the sync folder; for one on a file system mounted
// below it (a larger disk for one server, say), the one in the topmost folder
// of the destination's path that lies on that mount.
//
// The first time a staging folder is handed out in the run, `sweep` is called
// with it first: nothing of this run can be in it yet, so whatever the sweep
// takes was left by earlier runs (PartialDownloadSweeper). Thread-safe; a
// sweep runs under the object's lock.
class StagingFolders {
  public:
    using Sweep = std::function<void(const Folder& staging)>;

    StagingFolders(SyncFolder& folders, Sweep sweep)
        : folders_(folders), sweep_(std::move(sweep)) {}

    // The staging folder for downloads into the folder at `relative` (single
    // names, outermost first) below the sync folder, which exists. With
    // `create` it is made when missing; without, a missing one gives nullptr.
    // Failures (kinds as SyncFolder::open's): SyncFolder::open's for the folders on the way, then
    // open_staging_folder's (shown as its path below the sync folder, such as
    // ".zorvane-staging").
    [[nodiscard]] std::expected<std::shared_ptr<const Folder>, Failure> for_folder(
        std::span<const std::string> relative, bool create);

  private:
    SyncFolder& folders_;
    const Sweep sweep_;

    std::mutex mutex_;
    // Guarded by mutex_: the staging folders handed out so far, by the
    // relative path of the folder that holds them ("" is the sync folder),
    // and by that of the destination folders they were handed out for.
    std::map<std::string, std::shared_ptr<const Folder>> handed_out_;
    std::map<std::string, std::shared_ptr<const Folder>> by_folder_;
};

}  // namespace zv
