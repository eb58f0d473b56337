#pragma once

#include <expected>
#include <memory>
#include <string>
#include <system_error>

#include "platform/folder.h"

namespace zv {

// The Linux folder at `path`, as Env::open_folder describes it; every folder
// and file reached from it is the Linux one. For the Linux Env.
[[nodiscard]] std::expected<std::unique_ptr<Folder>, std::error_code> open_linux_folder(
    const std::string& path, bool create);

}  // namespace zv
