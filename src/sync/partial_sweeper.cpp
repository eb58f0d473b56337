#include "sync/partial_sweeper.h"

#include "platform/download_file.h"

namespace zv {

void PartialDownloadSweeper::before_download_into(const std::string& folder) {
    if (swept_.insert(folder).second) {
        remove_abandoned_downloads(folder);
    }
}

}  // namespace zv
