#pragma once

#include <cstdint>
#include <string>

namespace zv {

// The outcome of one sync run. A run never fails as an operation: problems are
// counted in `errors` and told in `message`.
struct SyncResult {
    std::int64_t files_downloaded = 0;
    std::int64_t bytes_downloaded = 0;
    std::int64_t errors = 0;
    std::string message;

    bool operator==(const SyncResult&) const = default;
};

}  // namespace zv
