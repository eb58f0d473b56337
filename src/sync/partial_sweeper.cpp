#include "sync/partial_sweeper.h"

#include <filesystem>
#include <limits>
#include <vector>

#include "platform/download_file.h"
#include "sync/version_fetch.h"

namespace zv {

void PartialDownloadSweeper::before_download_into(const std::string& folder) {
    if (!swept_.insert(folder).second) {
        return;
    }
    const std::vector<LeftoverDownload> leftovers = leftover_downloads(folder);
    const auto now = std::filesystem::file_time_type::clock::now();
    std::vector<const LeftoverDownload*> gone;
    std::vector<const LeftoverDownload*> young;
    std::vector<std::int64_t> young_ids;
    for (const LeftoverDownload& leftover : leftovers) {
        const bool may_continue =
            leftover.version_id &&
            *leftover.version_id <=
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
            leftover.size >= min_kept_bytes && now - leftover.modified < kept_download_lifetime;
        if (may_continue) {
            young.push_back(&leftover);
            young_ids.push_back(static_cast<std::int64_t>(*leftover.version_id));
        } else {
            gone.push_back(&leftover);
        }
    }
    if (!young_ids.empty()) {
        const std::unordered_set<std::int64_t> recorded = recorded_(young_ids);
        for (const LeftoverDownload* leftover : young) {
            if (recorded.contains(static_cast<std::int64_t>(*leftover->version_id))) {
                gone.push_back(leftover);
            }
        }
    }
    for (const LeftoverDownload* leftover : gone) {
        remove_leftover_download(leftover->path);
    }
}

}  // namespace zv
