#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "platform/open_file.h"

namespace zv {

// What a stat() of a file says about it, in the platform-neutral form the
// folder and the open file both answer with.
[[nodiscard]] inline FileIdentity identity_from_stat(const struct stat& info) {
    return FileIdentity{
        .device = static_cast<std::uint64_t>(info.st_dev),
        .inode = static_cast<std::uint64_t>(info.st_ino),
        .links = static_cast<std::uint64_t>(info.st_nlink),
        .regular = S_ISREG(info.st_mode),
        .owned_by_me = info.st_uid == ::geteuid(),
        .size = static_cast<std::uint64_t>(info.st_size),
        .modified_seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec),
    };
}

}  // namespace zv
