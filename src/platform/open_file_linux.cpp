/*
 * Wraps one Linux descriptor as an OpenFile and turns failed system calls into error codes, empty
 * optionals or false. Sequential writes go through the descriptor's own file offset, which seek
 * and truncate set, while the positional reads and writes carry their offset and leave that one
 * alone. Writeback calls and attribute removal drop their results, so a caller learns of lost data
 * only from the writes, flush or close. Once close has run, the descriptor is -1 and further
 * system calls on it fail with EBADF.
 */
#include "platform/open_file_linux.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "platform/file_identity_linux.h"

namespace zv {

namespace {

// Reads errno at the moment of the call, so it must come straight after the failed system call,
// before anything else can overwrite the value.
std::unexpected<std::error_code> last_error() {
    return std::unexpected(std::error_code(errno, std::generic_category()));
}

// Each operation is the one system call it names, on the file's descriptor.
class LinuxOpenFile final : public OpenFile {
  public:
    explicit LinuxOpenFile(int descriptor) : descriptor_(descriptor) {}
    // A destructor has nobody to report to, so the result is dropped; a caller that needs the
    // error from closing calls close() first, which makes this one do nothing.
    ~LinuxOpenFile() override { static_cast<void>(close()); }
    LinuxOpenFile(const LinuxOpenFile&) = delete;
    LinuxOpenFile& operator=(const LinuxOpenFile&) = delete;
    LinuxOpenFile(LinuxOpenFile&&) = delete;
    LinuxOpenFile& operator=(LinuxOpenFile&&) = delete;

    std::expected<void, std::error_code> write_all(std::string_view bytes) override;
    std::expected<void, std::error_code> write_all_at(std::uint64_t offset,
                                                      std::string_view bytes) override;
    std::expected<std::size_t, std::error_code> read_at(std::uint64_t offset,
                                                        std::span<char> buffer) override;
    std::expected<void, std::error_code> truncate(std::uint64_t length) override;
    std::expected<void, std::error_code> seek(std::uint64_t offset) override;
    std::expected<void, std::error_code> flush() override;
    void start_writeback(std::uint64_t offset, std::uint64_t length) override;
    void finish_writeback(std::uint64_t offset, std::uint64_t length) override;
    std::expected<void, std::error_code> set_direct(bool on) override;
    std::expected<std::unique_ptr<OpenFile>, std::error_code> duplicate() const override;
    std::expected<void, std::error_code> try_lock() override;
    std::optional<FileIdentity> identity() const override;
    std::optional<std::string> attribute(const char* name) const override;
    bool set_attribute(const char* name, std::string_view value) override;
    void remove_attribute(const char* name) override;
    std::expected<void, std::error_code> close() override;
    bool is_open() const override { return descriptor_ >= 0; }

  private:
    // Negative means closed, and is_open and close both rely on that.
    int descriptor_ = -1;
};

}  // namespace

std::unique_ptr<OpenFile> linux_open_file(int descriptor) {
    return std::make_unique<LinuxOpenFile>(descriptor);
}

std::expected<void, std::error_code> LinuxOpenFile::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_error();
        }
        // A write may take only part of the bytes: if 4 of 10 go out, the loop comes round with
        // the remaining 6, and the file offset has already moved on by 4.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::expected<void, std::error_code> LinuxOpenFile::write_all_at(std::uint64_t offset,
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
        // No progress without an error would repeat forever, so it is reported as a full device.
        if (written == 0) {
            return std::unexpected(std::make_error_code(std::errc::no_space_on_device));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
        // pwrite does not move the file offset, so the position is advanced by hand: 4 of 10 bytes
        // written at 100 leave 6 to write at 104.
        offset += static_cast<std::uint64_t>(written);
    }
    return {};
}

std::expected<void, std::error_code> LinuxOpenFile::set_direct(bool on) {
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and only
    // O_DIRECT is changed; when it already has the wanted state, the second call is skipped.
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

std::expected<std::unique_ptr<OpenFile>, std::error_code> LinuxOpenFile::duplicate() const {
    // The new descriptor shares the open file description with this one: the file offset, the
    // O_DIRECT state and a lock from try_lock are common to both. A seek on one therefore moves
    // the other, and closing one does not release the lock while the other stays open.
    const int copy = ::fcntl(descriptor_, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return last_error();
    }
    return linux_open_file(copy);
}

std::expected<std::size_t, std::error_code> LinuxOpenFile::read_at(std::uint64_t offset,
                                                                   std::span<char> buffer) {
    for (;;) {
        const ssize_t read =
            ::pread(descriptor_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (read >= 0) {
            // May be less than the buffer holds, and is 0 at the end of the file; only an
            // interrupted call is repeated, not a short one.
            return static_cast<std::size_t>(read);
        }
        if (errno != EINTR) {
            return last_error();
        }
    }
}

std::expected<void, std::error_code> LinuxOpenFile::truncate(std::uint64_t length) {
    if (::ftruncate(descriptor_, static_cast<off_t>(length)) != 0) {
        return last_error();
    }
    // ftruncate leaves the file offset where it was. After cutting 100 bytes to 40 with the offset
    // at 100, the next write_all would leave a gap of zeros from 40 to 100. If the seek fails, the
    // length has already changed.
    return seek(length);
}

std::expected<void, std::error_code> LinuxOpenFile::seek(std::uint64_t offset) {
    if (::lseek(descriptor_, static_cast<off_t>(offset), SEEK_SET) < 0) {
        return last_error();
    }
    return {};
}

std::expected<void, std::error_code> LinuxOpenFile::flush() {
    // Waits for the data and the metadata needed to read it back, such as a new size, but not for
    // timestamps.
    if (::fdatasync(descriptor_) != 0) {
        return last_error();
    }
    return {};
}

void LinuxOpenFile::start_writeback(std::uint64_t offset, std::uint64_t length) {
    // Starts writing dirty pages without waiting for them to finish. It gives no durability, as
    // file metadata and the disk's cache are not covered; that takes flush().
    static_cast<void>(::sync_file_range(descriptor_, static_cast<off_t>(offset),
                                        static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE));
}

void LinuxOpenFile::finish_writeback(std::uint64_t offset, std::uint64_t length) {
    // Waits for writes already under way in the range, starts the rest, then waits for those too,
    // so the range's pages have been through writeback on return. A length of 0 reaches to the end
    // of the file.
    static_cast<void>(::sync_file_range(
        descriptor_, static_cast<off_t>(offset), static_cast<off_t>(length),
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER));
}

std::expected<void, std::error_code> LinuxOpenFile::try_lock() {
    // LOCK_NB makes a lock held through another open of the file fail at once with EWOULDBLOCK
    // instead of waiting.
    if (::flock(descriptor_, LOCK_EX | LOCK_NB) != 0) {
        return last_error();
    }
    return {};
}

std::optional<FileIdentity> LinuxOpenFile::identity() const {
    struct stat info {};
    if (::fstat(descriptor_, &info) != 0) {
        return std::nullopt;
    }
    return identity_from_stat(info);
}

std::optional<std::string> LinuxOpenFile::attribute(const char* name) const {
    std::array<char, 1024> value{};
    // A value over 1024 bytes fails with ERANGE and so looks the same to the caller as a missing
    // attribute. The returned length sets the string's size, since values carry no terminating
    // NUL.
    const ssize_t length = ::fgetxattr(descriptor_, name, value.data(), value.size());
    if (length < 0) {
        return std::nullopt;
    }
    return std::string(value.data(), static_cast<std::size_t>(length));
}

bool LinuxOpenFile::set_attribute(const char* name, std::string_view value) {
    // Flags of 0 create the attribute or replace an existing one.
    return ::fsetxattr(descriptor_, name, value.data(), value.size(), 0) == 0;
}

void LinuxOpenFile::remove_attribute(const char* name) {
    static_cast<void>(::fremovexattr(descriptor_, name));
}

std::expected<void, std::error_code> LinuxOpenFile::close() {
    if (descriptor_ < 0) {
        return {};
    }
    // The member is cleared before the result is known, because Linux frees the number even when
    // close reports an error; closing again could hit an unrelated file that has since been given
    // it.
    if (::close(std::exchange(descriptor_, -1)) != 0) {
        return last_error();
    }
    return {};
}

}  // namespace zv
