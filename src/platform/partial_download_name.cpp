/*
 * Builds and recognises the names of partial downloads, a decimal number between a fixed prefix
 * and suffix.
 */
#include "platform/download_file.h"

namespace zv {

namespace {
constexpr std::string_view kPrefix = ".zorvane-partial-";
constexpr std::string_view kSuffix = ".tmp";
}  // namespace

std::string partial_download_name(std::uint64_t version_id) {
    std::string name{kPrefix};
    name += std::to_string(version_id);
    name += kSuffix;
    return name;
}

bool is_partial_download_name(std::string_view file_name) {
    // Prefix and suffix take 17 + 4 = 21 characters, so 22 is the shortest match; this also keeps
    // the subtraction below from wrapping.
    if (file_name.size() <= kPrefix.size() + kSuffix.size() || !file_name.starts_with(kPrefix) ||
        !file_name.ends_with(kSuffix)) {
        return false;
    }
    const std::string_view digits =
        file_name.substr(kPrefix.size(), file_name.size() - kPrefix.size() - kSuffix.size());
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace zv
