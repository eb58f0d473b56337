#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zv {

// The file a download is written to before it takes its final name: a hidden
// temporary file (partial_download_name) in the destination's folder. Only
// commit() puts it in place, by renaming it over the destination once every
// byte has reached the disk; until then the destination (new or older) is not
// touched, and a PartialFile dropped without commit() removes its file.
//
// Two downloads of the same version into the same folder at the same time do
// not share the temporary file: the second one fails to create it.
//
// Failure texts, each followed by the operating system's description:
//   create(): "Cannot create dir: " (making the destination's folders),
//             "Cannot create file: " (the destination is a folder, the
//             temporary file cannot be made, or another download holds it);
//   write():  "Write error: ";
//   commit(): "Flush error: " (flushing to disk or closing), "Write error: "
//             (renaming over the destination).
// Not thread-safe; move-only (owns the open file).
class PartialFile {
  public:
    [[nodiscard]] static std::expected<PartialFile, std::string> create(
        const std::string& destination_path, std::uint64_t version_id);

    PartialFile(PartialFile&& other) noexcept;
    PartialFile& operator=(PartialFile&& other) noexcept;
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    ~PartialFile();

    // Appends the whole chunk.
    [[nodiscard]] std::expected<void, std::string> write(std::string_view chunk);

    // Flushes to disk, closes and renames over the destination.
    [[nodiscard]] std::expected<void, std::string> commit();

  private:
    PartialFile(int descriptor, std::string temporary_path, std::string destination_path);
    void discard() noexcept;

    int descriptor_ = -1;
    std::string temporary_path_;
    std::string destination_path_;
    std::uint64_t written_bytes_ = 0;
    std::uint64_t writeback_started_ = 0;  // bytes handed to the disk's writeback so far
};

}  // namespace zv
