#pragma once

#include <string>
#include <unordered_set>

namespace zv {

// Removes the hidden temporary files (is_partial_download_name) that a download
// cut off by a killed earlier run left behind, in the folders this run writes to.
//
// Removing them is safe because runs on one local.db never overlap
// (SyncCoordinator); in addition a file that a live download holds locked is
// left alone.
// One sweeper lives for one run and is used by that run's thread only.
class PartialDownloadSweeper {
  public:
    // Call before every download into `folder`: the first call for a folder
    // removes the leftovers directly inside it (remove_abandoned_downloads),
    // later calls for the same folder do nothing.
    void before_download_into(const std::string& folder);

  private:
    std::unordered_set<std::string> swept_;
};

}  // namespace zv
