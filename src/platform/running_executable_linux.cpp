/*
 * Finds the program's path by reading the kernel's /proc/self/exe link; an error or a non-absolute
 * target gives nullopt.
 */
#include <filesystem>
#include <system_error>

#include "platform/running_executable.h"

namespace zv {

std::optional<std::string> running_executable() {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !path.is_absolute()) {
        return std::nullopt;
    }
    return path.string();
}

}  // namespace zv
