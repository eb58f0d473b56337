/*
 * Decides whether a path can be the sync folder, first from its text, then by walking it from the
 * top and making what is missing. Each step yields a FolderAccess that judge turns into success or
 * a reason, and the first reason ends the walk. Folders made before a later step fails are left in
 * place.
 */
#include "sync/sync_folder_check.h"

#include "platform/folder_access.h"

namespace zv {
namespace {

std::unexpected<std::string> cannot_use(const std::string& reason) {
    return std::unexpected("This folder cannot be used: " + reason);
}

std::expected<void, std::string> judge(const FolderAccess& access, const std::string& part) {
    switch (access.fault) {
        case FolderFault::none:
            return {};
        case FolderFault::not_a_folder:
            return cannot_use(part + " is a file, not a folder");
        case FolderFault::no_permission:
            return cannot_use("permission denied for " + part);
        case FolderFault::read_only:
            return cannot_use("the file system is read-only");
        case FolderFault::missing:
            return cannot_use(part + ": No such file or directory");
        // Leaves the switch for the general text below, the one case that uses access.detail.
        case FolderFault::other:
            break;
    }
    return cannot_use(part + ": " + access.detail);
}

}  // namespace

std::expected<void, std::string> check_sync_folder_path(std::string_view path) {
    if (path.empty() || path.front() != '/') {
        return cannot_use("the path is not absolute");
    }
    if (path.find('\0') != std::string_view::npos) {
        return cannot_use("the path holds a NUL character");
    }
    return {};
}

std::expected<void, std::string> check_sync_folder(std::string_view path) {
    if (auto usable = check_sync_folder_path(path); !usable) {
        return usable;
    }
    // Each folder on the way, from the top: the first that is missing is
    // created, and everything below it after it.
    std::string part;
    std::size_t at = 0;
    while (at < path.size()) {
        const std::size_t next = path.find('/', at + 1);
        const std::size_t end = next == std::string_view::npos ? path.size() : next;
        // Each piece keeps its leading slash, so "/data//x/" splits into "/data", "/", "/x" and
        // "/"; the bare slashes are skipped and part ends as "/data/x".
        const std::string_view piece = path.substr(at, end - at);
        at = end;
        if (piece == "/" || piece == "/.") {
            continue;
        }
        part += piece;
        FolderAccess access = inspect_folder(part);
        // The result of the creation replaces that of the inspection, so a failed creation is
        // judged like any other fault.
        if (access.fault == FolderFault::missing) {
            access = create_folder(part);
        }
        if (auto usable = judge(access, part); !usable) {
            return usable;
        }
    }
    if (part.empty()) {
        part.push_back('/');  // the path was the root itself
    }
    // Only the last folder has to be writable, so it alone is probed; those above it may be
    // read-only to this user.
    return judge(probe_writable(part), part);
}

}  // namespace zv
