#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iomanip>
#include <sstream>
#include <string_view>

#include "platform/private_folder.h"
#include "platform/system_error_text.h"

namespace zv {
namespace {

constexpr mode_t private_folder_mode = 0700;

// The path without its last component ("" when there is none above it).
std::string parent_of(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return {};
    }
    return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

// mkdir with the private mode; errno kept on failure.
bool make_one(const std::string& path) {
    if (::mkdir(path.c_str(), private_folder_mode) != 0) {
        return false;
    }
    // A umask such as 0077 or 0777 would leave the user without some of their
    // own permissions; it can never have made the folder wider.
    static_cast<void>(::chmod(path.c_str(), private_folder_mode));
    return true;
}

}  // namespace

std::expected<void, std::string> make_private_folders(const std::string& path) {
    if (path.empty() || make_one(path) || errno == EEXIST) {
        return {};
    }
    if (errno != ENOENT) {
        return std::unexpected(system_error_text(errno));
    }
    // A missing folder above: make those first, then this one.
    const std::string parent = parent_of(path);
    if (parent.empty() || parent == path) {
        return std::unexpected(system_error_text(ENOENT));
    }
    if (auto above = make_private_folders(parent); !above) {
        return above;
    }
    if (make_one(path) || errno == EEXIST) {
        return {};
    }
    return std::unexpected(system_error_text(errno));
}

std::expected<void, std::string> check_private_folder(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return std::unexpected(path + ": " + system_error_text(errno));
    }
    if (!S_ISDIR(info.st_mode)) {
        return std::unexpected(path + " is not a folder");
    }
    if (info.st_uid != ::geteuid()) {
        return std::unexpected(path + " belongs to another user (uid " +
                               std::to_string(info.st_uid) + ")");
    }
    if ((info.st_mode & 077) != 0) {
        std::ostringstream mode;
        mode << std::oct << std::setw(4) << std::setfill('0') << (info.st_mode & 07777U);
        return std::unexpected(path + " is open to other users (mode " + mode.str() +
                               ", not 0700)");
    }
    return {};
}

}  // namespace zv
