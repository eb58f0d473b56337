#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace zv {

// A plain file opened for reading only, reached from a folder the user chose
// without following any link below it: for reading back what the agent wrote
// there, when a planted link must not lead the reader elsewhere. Not copyable;
// closes the file when dropped. read_at is thread-safe (positional reads).
class ReadableFile {
  public:
    virtual ~ReadableFile() = default;
    ReadableFile(const ReadableFile&) = delete;
    ReadableFile& operator=(const ReadableFile&) = delete;
    ReadableFile(ReadableFile&&) = delete;
    ReadableFile& operator=(ReadableFile&&) = delete;

    // Reads up to buffer.size() bytes at `offset` (0 at the end). Failures:
    // the system's error code.
    [[nodiscard]] virtual std::expected<std::size_t, std::error_code> read_at(
        std::uint64_t offset, std::span<char> buffer) const = 0;
    // The file's size when it was opened.
    [[nodiscard]] virtual std::uint64_t size() const = 0;
    // A path to the same file with no link anywhere in it (the chosen
    // folder's own links resolved), for a library that opens files by path
    // and can refuse links itself (SQLite's SQLITE_OPEN_NOFOLLOW).
    [[nodiscard]] virtual const std::string& path_without_links() const = 0;

  protected:
    ReadableFile() = default;
};

// Opens `path` for reading when it lies below `folder`: `folder` is resolved
// as the user gave it (it may be a link), every component of `path` after it
// is opened without following a link, and the last must be a plain file.
// Failures: EXDEV when `path` is not below `folder`; ELOOP when a component is
// a symbolic link; ENOENT, EACCES, ... as the system says; EINVAL when the
// last component is not a plain file (a folder, a FIFO, a device).
[[nodiscard]] std::expected<std::unique_ptr<ReadableFile>, std::error_code> open_readable_below(
    const std::string& folder, const std::string& path);

}  // namespace zv
