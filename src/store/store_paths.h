#pragma once

#include <string>

#include "platform/known_folders.h"

namespace zv {

// Full path of local.db: {local app data}/ZorvaneBackupManager/local.db, or
// ./ZorvaneBackupManager/local.db when the local application data folder cannot
// be determined. Asks the folders anew on every call. Cannot fail.
[[nodiscard]] std::string db_path(const KnownFolders& folders = system_known_folders());

// The default sync folder: {documents}/ZorvaneBackups, else {profile}/ZorvaneBackups,
// else {file-system root}ZorvaneBackups. Only names the folder; creates nothing.
[[nodiscard]] std::string default_sync_path(const KnownFolders& folders = system_known_folders());

}  // namespace zv
