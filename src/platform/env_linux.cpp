/*
 * Carries out the file-system and clock interface with Linux system calls and the standard clocks.
 * Opening and making folders is handed on to helpers, while private files and disk space are dealt
 * with here directly. The methods keep no state between calls, so they need no order among
 * themselves, and callers reach them through one shared object.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/env.h"
#include "platform/folder_linux.h"
#include "platform/private_folder.h"

namespace zv {

namespace {

constexpr mode_t private_file_mode = 0600;

// The operating system's own calls, nothing in between.
class LinuxEnv final : public Env {
  public:
    std::expected<std::unique_ptr<Folder>, std::error_code> open_folder(
        const std::string& path, bool create) const override {
        return open_linux_folder(path, create);
    }

    std::expected<void, std::string> make_private_folders(const std::string& path) const override {
        // The zv:: is needed: inside the class the bare name finds this method first, which would
        // call itself without end.
        return zv::make_private_folders(path);
    }

    std::expected<void, std::error_code> create_private_file(
        const std::string& path) const override {
        // The umask can only take bits away from the mode given here, so the file is never wider
        // than 0600. A umask of 0277 would leave 0400, which the fchmod then sets back to 0600.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                              private_file_mode);
        if (fd < 0) {
            return std::unexpected(std::error_code(errno, std::generic_category()));
        }
        static_cast<void>(::fchmod(fd, private_file_mode));  // past the umask
        ::close(fd);
        return {};
    }

    void make_file_private(const std::string& path) const override {
        struct stat info {};
        // lstat describes a link itself, so a link fails S_ISREG. The mask 07777 takes in the
        // setuid, setgid and sticky bits, so 04600 counts as different too.
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            (info.st_mode & 07777) != private_file_mode) {
            static_cast<void>(::chmod(path.c_str(), private_file_mode));
        }
    }

    std::expected<DiskSpace, std::error_code> disk_space(const std::string& path) const override {
        struct statvfs info {};
        if (::statvfs(path.c_str(), &info) != 0) {
            return std::unexpected(std::error_code(errno, std::generic_category()));
        }
        // f_frsize is the unit of the block counts (f_bsize is only the
        // preferred size of a transfer).
        const std::uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
        // The counts are widened before the multiplication, so a narrower block type cannot
        // overflow: 1000 blocks of 4096 bytes give 4096000.
        return DiskSpace{.available = std::uint64_t{info.f_bavail} * unit,
                         .total = std::uint64_t{info.f_blocks} * unit};
    }

    std::chrono::system_clock::time_point now() const override {
        return std::chrono::system_clock::now();
    }

    std::chrono::steady_clock::time_point steady_now() const override {
        return std::chrono::steady_clock::now();
    }

    void sleep_for(std::chrono::steady_clock::duration duration) const override {
        std::this_thread::sleep_for(duration);
    }
};

}  // namespace

const Env& system_env() {
    // Built on the first call, which the language makes safe when several threads arrive together.
    static const LinuxEnv env;
    return env;
}

}  // namespace zv
