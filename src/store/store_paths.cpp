/*
 * Joins a fixed application folder name to a folder the platform reports, falling back when that
 * folder is unknown.
 */
#include "store/store_paths.h"

#include "platform/join_path.h"

namespace zv {

std::string db_path(const KnownFolders& folders) {
    // Without the folder, the path is relative to the working directory.
    const std::string base = folders.local_app_data().value_or(".");
    return join_path(join_path(base, "ZorvaneBackupManager"), "local.db");
}

std::string default_sync_path(const KnownFolders& folders) {
    std::optional<std::string> base = folders.documents();
    if (!base) {
        base = folders.profile();
    }
    return join_path(base.value_or(folders.filesystem_root()), "ZorvaneBackups");
}

}  // namespace zv
