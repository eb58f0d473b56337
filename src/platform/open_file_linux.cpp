#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "platform/file_identity_linux.h"
#include "platform/open_file.h"

namespace zv {

namespace {

std::unexpected<std::error_code> last_error() {
    return std::unexpected(std::error_code(errno, std::generic_category()));
}

}  // namespace

OpenFile::OpenFile(OpenFile&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    if (this != &other) {
        static_cast<void>(close());
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

OpenFile::~OpenFile() {
    static_cast<void>(close());
}

// NOLINTBEGIN(readability-make-member-function-const): these change the open file
// (its contents, offset, lock or attributes), which a const OpenFile must not do;
// the check only sees that the descriptor number stays the same.
std::expected<void, std::error_code> OpenFile::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_error();
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::expected<void, std::error_code> OpenFile::write_all_at(std::uint64_t offset,
                                                            std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written =
            ::pwrite(descriptor_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_error();
        }
        if (written == 0) {
            return std::unexpected(std::make_error_code(std::errc::no_space_on_device));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
        offset += static_cast<std::uint64_t>(written);
    }
    return {};
}

std::expected<void, std::error_code> OpenFile::set_direct(bool on) {
    const int flags = ::fcntl(descriptor_, F_GETFL);
    if (flags < 0) {
        return last_error();
    }
    const int wanted = on ? (flags | O_DIRECT) : (flags & ~O_DIRECT);
    if (wanted != flags && ::fcntl(descriptor_, F_SETFL, wanted) != 0) {
        return last_error();
    }
    return {};
}

std::expected<OpenFile, std::error_code> OpenFile::duplicate() const {
    const int copy = ::fcntl(descriptor_, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return last_error();
    }
    return OpenFile(copy);
}

std::expected<std::size_t, std::error_code> OpenFile::read_at(std::uint64_t offset,
                                                              std::span<char> buffer) {
    for (;;) {
        const ssize_t read =
            ::pread(descriptor_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (read >= 0) {
            return static_cast<std::size_t>(read);
        }
        if (errno != EINTR) {
            return last_error();
        }
    }
}

std::expected<void, std::error_code> OpenFile::truncate(std::uint64_t length) {
    if (::ftruncate(descriptor_, static_cast<off_t>(length)) != 0) {
        return last_error();
    }
    return seek(length);
}

std::expected<void, std::error_code> OpenFile::seek(std::uint64_t offset) {
    if (::lseek(descriptor_, static_cast<off_t>(offset), SEEK_SET) < 0) {
        return last_error();
    }
    return {};
}

std::expected<void, std::error_code> OpenFile::flush() {
    if (::fdatasync(descriptor_) != 0) {
        return last_error();
    }
    return {};
}

void OpenFile::start_writeback(std::uint64_t offset, std::uint64_t length) {
    static_cast<void>(::sync_file_range(descriptor_, static_cast<off_t>(offset),
                                        static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE));
}

void OpenFile::finish_writeback(std::uint64_t offset, std::uint64_t length) {
    static_cast<void>(::sync_file_range(
        descriptor_, static_cast<off_t>(offset), static_cast<off_t>(length),
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER));
}

std::expected<void, std::error_code> OpenFile::try_lock() {
    if (::flock(descriptor_, LOCK_EX | LOCK_NB) != 0) {
        return last_error();
    }
    return {};
}

std::optional<FileIdentity> OpenFile::identity() const {
    struct stat info {};
    if (::fstat(descriptor_, &info) != 0) {
        return std::nullopt;
    }
    return identity_from_stat(info);
}

std::optional<std::string> OpenFile::attribute(const char* name) const {
    std::array<char, 1024> value{};
    const ssize_t length = ::fgetxattr(descriptor_, name, value.data(), value.size());
    if (length < 0) {
        return std::nullopt;
    }
    return std::string(value.data(), static_cast<std::size_t>(length));
}

bool OpenFile::set_attribute(const char* name, std::string_view value) {
    return ::fsetxattr(descriptor_, name, value.data(), value.size(), 0) == 0;
}

void OpenFile::remove_attribute(const char* name) {
    static_cast<void>(::fremovexattr(descriptor_, name));
}
// NOLINTEND(readability-make-member-function-const)

std::expected<void, std::error_code> OpenFile::close() {
    if (descriptor_ < 0) {
        return {};
    }
    if (::close(std::exchange(descriptor_, -1)) != 0) {
        return last_error();
    }
    return {};
}

}  // namespace zv
