#include "platform/folder_opener_linux.h"

#include <spawn.h>
#include <unistd.h>

#include <array>
#include <utility>

#include "platform/system_error_text.h"

namespace zv {

XdgFolderOpener::XdgFolderOpener(std::string program)
    : program_(std::move(program)), reaper_(std::make_unique<ChildReaper>()) {}

std::expected<void, std::string> XdgFolderOpener::open(const std::string& path) const {
    // xdg-open hands anything that is not a plain path to the handler of its
    // scheme (a browser, a network share, another program) and a leading "-"
    // may be read as an option: only an absolute local path is opened.
    if (!path.starts_with('/')) {
        return std::unexpected("Not an absolute local path: " + path);
    }
    std::string program = program_;
    std::string argument = path;
    const std::array<char*, 3> argv = {program.data(), argument.data(), nullptr};

    pid_t child = 0;
    const int error = posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0) {
        return std::unexpected(system_error_text(error));
    }
    reaper_->collect(child);
    return {};
}

std::unique_ptr<FolderOpener> make_system_folder_opener() {
    return std::make_unique<XdgFolderOpener>();
}

}  // namespace zv
