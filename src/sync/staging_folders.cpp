/*
 * Finds or creates the staging folder that serves a destination folder, placing it in the topmost
 * folder on the path that shares the destination's mount. for_folder opens the path from the sync
 * folder down, picks that folder and has open_staging_folder open and check the staging folder
 * inside it. Two maps guarded by mutex_ remember the results: by_folder_ per destination, and
 * handed_out_ per folder that holds a staging folder, so destinations can share one.
 */
#include "sync/staging_folders.h"

#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "sync/staging_names.h"

namespace zv {

namespace {

// What tells mounts apart: the mount id, or the device where the system
// gives none.
using MountKey = std::pair<bool, std::uint64_t>;

// The flag in the key keeps a mount id from comparing equal to a device of the same number. The
// result is empty when neither can be read.
std::optional<MountKey> mount_of(const Folder& folder) {
    if (const auto mount = folder.mount()) {
        return MountKey{true, *mount};
    }
    const auto identity = folder.identity_of(".");
    return identity ? std::optional(MountKey{false, identity->device}) : std::nullopt;
}

// A relative path below the sync folder as text: "s/a" ("" for the sync folder).
std::string joined(std::span<const std::string> names) {
    std::string text;
    for (const std::string& name : names) {
        text += text.empty() ? name : "/" + name;
    }
    return text;
}

}  // namespace

std::expected<std::shared_ptr<const Folder>, Failure> open_staging_folder(const Folder& parent,
                                                                          std::string_view shown_as,
                                                                          bool create) {
    const std::string named(shown_as);
    auto staging = parent.open_child(staging_folder_name(), create);
    if (!staging) {
        // With create off, a missing staging folder is a normal answer, given as a null pointer.
        // Callers have to tell it apart from a Failure.
        if (!create && staging.error() == std::errc::no_such_file_or_directory) {
            return nullptr;
        }
        if (staging.error() == std::errc::too_many_symbolic_link_levels) {
            return std::unexpected(
                Failure{.kind = FailureKind::cannot_create,
                        .text = "Cannot create dir: " + named + " is a symbolic link"});
        }
        return std::unexpected(
            cannot_create_dir("Cannot create dir: " + named + ": ", staging.error()));
    }
    // Ownership is checked before the permissions are narrowed, and a folder whose identity cannot
    // be read is refused like one of another user.
    const auto identity = (*staging)->identity_of(".");
    if (!identity || !identity->owned_by_me) {
        return std::unexpected(
            Failure{.kind = FailureKind::cannot_create,
                    .text = "Cannot create dir: " + named + " belongs to another user"});
    }
    if (auto narrowed = (*staging)->make_private(); !narrowed) {
        return std::unexpected(
            cannot_create_dir("Cannot create dir: " + named + ": ", narrowed.error()));
    }
    return std::shared_ptr<const Folder>(std::move(*staging));
}

std::expected<std::shared_ptr<const Folder>, Failure> StagingFolders::for_folder(
    std::span<const std::string> relative, bool create) {
    const std::lock_guard lock(mutex_);
    const std::string folder_key = joined(relative);
    if (const auto known = by_folder_.find(folder_key); known != by_folder_.end()) {
        return known->second;
    }
    // The folders from the sync folder down to the destination's.
    std::vector<std::shared_ptr<const Folder>> path;
    // Runs one step past the names, since depth 0 is the sync folder itself: "s/a" opens "", "s"
    // and "s/a".
    for (std::size_t depth = 0; depth <= relative.size(); ++depth) {
        auto folder = folders_.open(relative.first(depth), create);
        if (!folder) {
            return std::unexpected(std::move(folder.error()));
        }
        if (!*folder) {
            return nullptr;
        }
        path.push_back(std::move(*folder));
    }
    // The topmost of them on the destination's mount.
    const std::optional<MountKey> mount = mount_of(*path.back());
    std::size_t top = 0;
    // If "s" is a mount of its own and holds "a", the sync folder is passed over and top stops at
    // 1, so the staging folder goes into "s". When the destination's mount is unknown the loop
    // does not run and the sync folder is used.
    while (mount && top + 1 < path.size() && mount_of(*path[top]) != mount) {
        ++top;
    }
    const std::string key = joined(relative.first(top));
    if (const auto known = handed_out_.find(key); known != handed_out_.end()) {
        by_folder_.emplace(folder_key, known->second);
        return known->second;
    }
    const std::string shown_as = key.empty() ? std::string(staging_folder_name())
                                             : key + "/" + std::string(staging_folder_name());
    auto staging = open_staging_folder(*path[top], shown_as, create);
    // Neither a failure nor a null result is remembered, so a later call with create on tries
    // again.
    if (!staging || !*staging) {
        return staging;
    }
    // Reached once per staging folder, because later requests return from the maps above. The
    // sweep therefore runs before the folder is first handed out and not again while it may be in
    // use.
    if (sweep_) {
        sweep_(**staging);
    }
    handed_out_.emplace(key, *staging);
    by_folder_.emplace(folder_key, *staging);
    return staging;
}

}  // namespace zv
