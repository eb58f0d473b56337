#include "sync/partial_sweeper.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "api/partial_download.h"
#include "platform/file_lock.h"

namespace zv {

void PartialDownloadSweeper::before_download_into(const std::string& folder) {
    if (!swept_.insert(folder).second) {
        return;
    }
    namespace fs = std::filesystem;
    const fs::path dir = folder.empty() ? fs::path(".") : fs::path(folder);
    // Collect first: removing entries while iterating leaves the order unspecified.
    std::vector<fs::path> leftovers;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Downloads only ever leave regular files; anything else is not ours.
        std::error_code kind_ec;
        if (!fs::is_regular_file(it->symlink_status(kind_ec))) {
            continue;
        }
        if (is_partial_download_name(it->path().filename().string())) {
            leftovers.push_back(it->path());
        }
    }
    for (const fs::path& leftover : leftovers) {
        // A download that is still alive holds its temporary file locked; only
        // the files of dead downloads are free.
        if (is_file_locked(leftover.string())) {
            continue;
        }
        std::error_code remove_ec;
        fs::remove(leftover, remove_ec);
    }
}

}  // namespace zv
