#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace zv {

// What the file system says of one file: enough to tell whether a name still
// leads to an open file, and whether a file is a plain one that only this user
// owns and only one name leads to.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t links = 0;  // names that lead to it
    bool regular = false;
    bool owned_by_me = false;  // owner is this process's effective user
    std::uint64_t size = 0;
    std::int64_t modified_seconds = 0;  // last written, seconds since the epoch

    [[nodiscard]] bool same_file(const FileIdentity& other) const {
        return device == other.device && inode == other.inode;
    }
};

// The alignment that direct writes keep (address, offset and length): a whole
// page covers the block sizes of the disks in use.
inline constexpr std::size_t alignment_for_direct_io = 4096;

// One open file (read-write, close-on-exec), as Folder::create_file and
// Folder::open_file give it. Plain operating-system calls and nothing more:
// what the bytes mean, when to flush and what to name the file is the caller's.
// An interface, implemented beside each Folder (open_file_linux.cpp; a test's
// fault-injecting one wraps another's). Failures are the system's error codes
// (std::generic_category). Not copyable; closes the file when dropped. Not
// thread-safe.
class OpenFile {
  public:
    virtual ~OpenFile() = default;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    OpenFile(OpenFile&&) = delete;
    OpenFile& operator=(OpenFile&&) = delete;

    // Appends all of `bytes` at the current position.
    [[nodiscard]] virtual std::expected<void, std::error_code> write_all(
        std::string_view bytes) = 0;
    // Writes all of `bytes` at `offset`; the position stays where it was.
    [[nodiscard]] virtual std::expected<void, std::error_code> write_all_at(
        std::uint64_t offset, std::string_view bytes) = 0;
    // Reads up to buffer.size() bytes at `offset` (0 at the end).
    [[nodiscard]] virtual std::expected<std::size_t, std::error_code> read_at(
        std::uint64_t offset, std::span<char> buffer) = 0;
    // Cuts the file to `length` bytes and puts the position there.
    [[nodiscard]] virtual std::expected<void, std::error_code> truncate(std::uint64_t length) = 0;
    // Moves the position (where the next write goes) to `offset`.
    [[nodiscard]] virtual std::expected<void, std::error_code> seek(std::uint64_t offset) = 0;
    // Puts the file's bytes on the disk (fdatasync).
    [[nodiscard]] virtual std::expected<void, std::error_code> flush() = 0;
    // Hints: ask the disk to start writing a range, or to start it and wait
    // until it is written. Errors show in a later flush().
    virtual void start_writeback(std::uint64_t offset, std::uint64_t length) = 0;
    virtual void finish_writeback(std::uint64_t offset, std::uint64_t length) = 0;
    // Direct I/O on or off (O_DIRECT): writes then go from the caller's memory
    // to the disk, past the page cache, and must be aligned in address, offset
    // and length (alignment_for_direct_io). The setting belongs to the open
    // file, so a duplicate() shares it. EINVAL: the file system offers none.
    [[nodiscard]] virtual std::expected<void, std::error_code> set_direct(bool on) = 0;
    // Another descriptor of the same open file (position, lock and direct
    // setting shared), for a thread that writes at explicit offsets.
    [[nodiscard]] virtual std::expected<std::unique_ptr<OpenFile>, std::error_code> duplicate()
        const = 0;
    // An exclusive advisory lock (flock) held until the file is closed;
    // EWOULDBLOCK when another open file description holds it.
    [[nodiscard]] virtual std::expected<void, std::error_code> try_lock() = 0;
    [[nodiscard]] virtual std::optional<FileIdentity> identity() const = 0;
    // Extended attributes: nullopt when the file has none by that name (or
    // the file system keeps none); set_attribute gives false when it failed.
    [[nodiscard]] virtual std::optional<std::string> attribute(const char* name) const = 0;
    [[nodiscard]] virtual bool set_attribute(const char* name, std::string_view value) = 0;
    virtual void remove_attribute(const char* name) = 0;
    // Closes the file; the object is empty afterwards (is_open() false).
    [[nodiscard]] virtual std::expected<void, std::error_code> close() = 0;

    [[nodiscard]] virtual bool is_open() const = 0;

  protected:
    OpenFile() = default;
};

}  // namespace zv
