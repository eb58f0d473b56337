/*
 * Opens folders by walking down from the sync folder one name at a time, each inside the handle of
 * the one above, and keeps the handles in opened_ under their relative paths. The lock is held for
 * the whole walk, file system calls included, so two downloads cannot open or make the same folder
 * twice. Only successes are kept: a folder that was missing or refused is tried again on the next
 * call.
 */
#include "sync/sync_folder.h"

#include <system_error>

#include "platform/join_path.h"

namespace zv {

namespace {

// A folder that could not be made or opened where `refused_in` is the folder
// a person would mend.
Failure refused(Failure failure, std::string refused_in) {
    failure.folder = std::move(refused_in);
    return failure;
}

}  // namespace

std::expected<std::shared_ptr<const Folder>, Failure> SyncFolder::open(
    std::span<const std::string> relative, bool create) {
    const std::lock_guard lock(mutex_);
    std::string key;
    auto found = opened_.find(key);
    if (found == opened_.end()) {
        auto root = system_.open_folder(path_, create);
        if (!root) {
            if (!create && root.error() == std::errc::no_such_file_or_directory) {
                return nullptr;
            }
            return std::unexpected(refused(
                cannot_create_dir("Cannot create dir: " + path_ + ": ", root.error()), path_));
        }
        found = opened_.emplace(key, std::shared_ptr<const Folder>(std::move(*root))).first;
    }
    std::shared_ptr<const Folder> folder = found->second;
    for (const std::string& name : relative) {
        // Taken before key grows, so a failure names the holding folder: for "web", "db" below
        // "/data", a refusal at "db" reports "web/db" in the text and "/data/web" as the folder.
        const std::string parent = key.empty() ? path_ : join_path(path_, key);
        key += key.empty() ? name : "/" + name;
        if (const auto known = opened_.find(key); known != opened_.end()) {
            folder = known->second;
            continue;
        }
        auto child = folder->open_child(name, create);
        if (!child) {
            // A missing folder is an answer, not a failure, when nothing may be made; the levels
            // above it stay in opened_.
            if (!create && child.error() == std::errc::no_such_file_or_directory) {
                return nullptr;
            }
            if (child.error() == std::errc::too_many_symbolic_link_levels) {
                return std::unexpected(
                    refused(Failure{.kind = FailureKind::cannot_create,
                                    .text = "Cannot create dir: " + key + " is a symbolic link"},
                            parent));
            }
            return std::unexpected(refused(
                cannot_create_dir("Cannot create dir: " + key + ": ", child.error()), parent));
        }
        folder = std::shared_ptr<const Folder>(std::move(*child));
        opened_.emplace(key, folder);
    }
    return folder;
}

}  // namespace zv
