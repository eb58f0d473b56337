#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

// Name of the hidden temporary file a download of `version_id` is written to,
// inside the destination folder, before it takes its final name.
// Example: ".zorvane-partial-42.tmp". The name depends only on the version, so
// a later run finds what an interrupted one left.
[[nodiscard]] std::string partial_download_name(std::uint64_t version_id);

// True when `file_name` (a name, not a path) is such a temporary file.
[[nodiscard]] bool is_partial_download_name(std::string_view file_name);

// The file a download is written to before it takes its final name: a hidden
// temporary file (partial_download_name) in the destination's folder. The
// caller decides when the file is final: flush() puts every written byte on
// the disk, publish() then renames it over the destination. Until then the
// destination (new or older) is not touched, and a DownloadFile dropped before
// publish() removes its temporary file. Flushing and publishing are separate
// so that a caller can flush many files together (flush_together) and
// publish them afterwards; a publish without a flush before it gives no
// guarantee after a power loss.
//
// Two downloads of the same version into the same folder at the same time do
// not share the temporary file: the second one fails to create it.
//
// (A download that resumes an interrupted one would open the same temporary
// file without truncating it; a pass that hashes what is written sits in
// front of write(). Neither is built here.)
//
// Failure texts, each followed by the operating system's description:
//   create():  "Cannot create dir: " (making the destination's folders),
//              "Cannot create file: " (the destination is a folder, the
//              temporary file cannot be made, or another download holds it);
//   write():   "Write error: ";
//   flush():   "Flush error: ";
//   publish(): "Write error: " (renaming over the destination), "Flush error: "
//              (closing).
// Not thread-safe; move-only (owns the open file). Different objects may be
// used on different threads at once.
class DownloadFile {
  public:
    [[nodiscard]] static std::expected<DownloadFile, std::string> create(
        const std::string& destination_path, std::uint64_t version_id);

    DownloadFile(DownloadFile&& other) noexcept;
    DownloadFile& operator=(DownloadFile&& other) noexcept;
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;
    ~DownloadFile();

    // Appends the whole chunk.
    [[nodiscard]] std::expected<void, std::string> write(std::string_view chunk);

    // Puts every byte written so far on the disk.
    [[nodiscard]] std::expected<void, std::string> flush();

    // Renames the file over its destination and closes it. Call after flush().
    [[nodiscard]] std::expected<void, std::string> publish();

    // flush(), then publish().
    [[nodiscard]] std::expected<void, std::string> commit();

    [[nodiscard]] const std::string& destination() const { return destination_path_; }
    [[nodiscard]] std::uint64_t size() const { return written_bytes_; }

  private:
    DownloadFile(int descriptor, std::string temporary_path, std::string destination_path);
    void discard() noexcept;

    int descriptor_ = -1;
    std::string temporary_path_;
    std::string destination_path_;
    std::uint64_t written_bytes_ = 0;
    std::uint64_t writeback_started_ = 0;  // bytes handed to the disk's writeback so far
};

// flush() of every file in `files`, all at once: the disk then serves the
// flushes of a group together instead of one after another. Gives each file's
// outcome, in the order of `files`. Blocks until all are done. The files must
// not be used elsewhere meanwhile.
[[nodiscard]] std::vector<std::expected<void, std::string>> flush_together(
    std::span<DownloadFile* const> files);

// Puts the names that publish() gave to files in each of `folders` on the disk,
// so that after a power loss they are still there; all folders at once, as
// flush_together does. Gives each folder's outcome, in order; failure texts:
// "Flush error: " + the system's description.
[[nodiscard]] std::vector<std::expected<void, std::string>> flush_folder_names(
    std::span<const std::string> folders);

// Removes the temporary files (is_partial_download_name) that downloads cut off
// by a killed process left directly in `folder` (regular files only, not below
// it; other names are left alone). A file that a live DownloadFile holds is left
// alone. A missing folder or a file that cannot be removed is no error.
void remove_abandoned_downloads(const std::string& folder);

}  // namespace zv
