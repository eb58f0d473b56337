#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/join_path.h"
#include "platform/private_folder.h"
#include "platform/runtime_folder.h"
#include "platform/system_error_text.h"

namespace zv {
namespace {

// Only read: nothing in the agent changes its environment while running.
std::string absolute_env(const char* name) {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
    return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

}  // namespace

std::expected<std::string, std::string> private_runtime_folder(std::string_view fallback_name) {
    if (std::string runtime = absolute_env("XDG_RUNTIME_DIR");
        !runtime.empty() && check_private_folder(runtime)) {
        return runtime;
    }
    std::string temporary = absolute_env("TMPDIR");
    if (temporary.empty()) {
        temporary = "/tmp";
    }
    const std::string folder =
        join_path(temporary, std::string(fallback_name) + "-" + std::to_string(::geteuid()));
    // Made here with the private mode, or found: either way it is looked at
    // below before anything is put in it.
    if (::mkdir(folder.c_str(), 0700) == 0) {
        static_cast<void>(
            ::chmod(folder.c_str(), 0700));  // a umask may have taken the user's own bits
    } else if (errno != EEXIST) {
        return std::unexpected("Cannot create " + folder + ": " + system_error_text(errno));
    }
    if (auto usable = check_private_folder(folder); !usable) {
        return std::unexpected(std::move(usable.error()));
    }
    return folder;
}

}  // namespace zv
