/*
 * Turns the outcome of single system calls on a path into folder faults, and every failure goes
 * through one errno table. Creating a folder leans on the inspection when the name is taken, and
 * the write test leaves its file behind in neither outcome that it reports as none.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/folder_access.h"
#include "platform/system_error_text.h"

namespace zv {
namespace {

FolderAccess from_errno(int error) {
    switch (error) {
        case ENOENT:
            return {FolderFault::missing, {}};
        case ENOTDIR:
        case EEXIST:
            return {FolderFault::not_a_folder, {}};
        case EACCES:
        case EPERM:
            return {FolderFault::no_permission, {}};
        case EROFS:
            return {FolderFault::read_only, {}};
        default:
            return {FolderFault::other, system_error_text(error)};
    }
}

}  // namespace

FolderAccess inspect_folder(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return from_errno(errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        return {FolderFault::not_a_folder, {}};
    }
    return {};
}

FolderAccess create_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0) {
        return {};
    }
    const int error = errno;
    // The name is taken, by a folder or by something else; inspect_folder tells which, so an
    // existing folder counts as success.
    if (error == EEXIST) {
        return inspect_folder(path);
    }
    return from_errno(error);
}

FolderAccess probe_writable(const std::string& path) {
    const std::string probe =
        path + (path.ends_with('/') ? "" : "/") + ".zorvane-probe-" + std::to_string(::getpid());
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        // from_errno would read EEXIST as not_a_folder, which is wrong for a taken probe name; EIO
        // lands in its default case.
        return from_errno(errno == EEXIST ? EIO : errno);
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

}  // namespace zv
