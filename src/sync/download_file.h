#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/failure.h"
#include "platform/folder.h"
#include "platform/open_file.h"
#include "sync/direct_appender.h"
#include "sync/sha256.h"

namespace zv {

// What a download that broke off recorded on the temporary file it kept (see
// DownloadFile::keep): the first `bytes` bytes are on the disk (flushed before
// the record was made, so they survive a power loss), and `tag` is the
// caller's note of what they are the beginning of.
struct KeptMark {
    std::uint64_t bytes = 0;
    std::string tag;

    bool operator==(const KeptMark&) const = default;
};

// Where a download goes: its folder, held open (so that nothing put in the
// path meanwhile redirects it), the final name inside it, and the whole path
// as text (for messages and the store); and the staging folder it is written
// in until then (open_staging_folder, StagingFolders), held open as well, on
// the destination's file system.
struct DownloadTarget {
    std::shared_ptr<const Folder> folder;
    std::shared_ptr<const Folder> staging;
    std::string name;
    std::string path;
};

// The file a download is written to before it takes its final name: a file in
// the staging folder (staged_part_name: one name per version and destination),
// made new (never through a link or over another file) with mode 0600. No
// listed name can reach it, nor it one of theirs. The caller decides when the
// file is final: flush() puts every written byte on the disk, publish() then
// renames it from the held staging folder over the destination in the held
// destination folder, in one step. Until then the destination (new or older)
// is not touched, and a DownloadFile dropped before publish() removes its
// temporary file. Flushing and publishing are separate so that a caller can
// flush many files together (flush_together) and publish them afterwards; a
// publish without a flush before it gives no guarantee after a power loss.
//
// Whatever is found at the temporary name is dealt with, never followed: a
// leftover plain file that no live download holds, a link, a FIFO or another
// special file is removed first; a folder there fails the download. Two
// downloads of the same version to the same destination at the same time do
// not share the temporary file: the second one fails to create it.
//
// Past its first few MiB a large download is written past the page cache,
// from a thread of its own (DirectAppender): write() then only copies the
// bytes into a block. A file expected (expect_size) to fill at least a block
// is written so from its start. Below that, small pieces are gathered into
// larger writes through the page cache. Either way a byte is copied at most
// once on its way (into an aligned block; a piece written as it came is not
// copied at all), and a file that hashes its content (hash_as_written) hashes
// each block, or each piece, just before it is written, from that same
// memory. finish_writing() waits until every
// byte written is in the file (writing what is gathered); flush(), keep(),
// truncate(), read_at() and publish() do so first themselves, but a caller
// that flushes a group of files with flush_file_systems must call it on each
// of them before.
//
// A download that breaks off may keep() its temporary file instead, and a later
// one continue it: open_kept() opens it as it is (only a plain file of this
// user with no other name), truncate() cuts it back to what can be trusted,
// and writing goes on at its end. read_at() reads back what it holds (to hash
// the kept part). The validator of the answer its bytes came from
// (set_validator) is recorded on the file when the body starts, so that a
// part left by a killed process still says which content it is the beginning
// of.
//
// Failure texts:
//   create():    "Cannot create dir: " + system text (only the by-path form,
//                making the destination's folders),
//                "Cannot create file: Is a directory" (the destination is a folder),
//                "Cannot create file: another download of this version is writing to
//                this folder",
//                "Cannot create file: " + system text (the temporary file
//                cannot be made; a folder at its name gives "Is a directory");
//   open_kept(): "Cannot create file: another download ..." (as above),
//                "Cannot create file: " + system text;
//   write(), truncate(), finish_writing(): "Write error: ";
//   read_at():   "Read error: " (or "Write error: " from finishing the writes);
//   flush():     "Flush error: ";
//   publish():   "Write error: " (renaming over the destination), "Flush error: "
//                (closing).
// Kinds: disk_full or no_access when the system's error says so (no space, a
// refusal); otherwise cannot_create for "Cannot create ..." and disk for the rest.
// Not thread-safe; move-only (owns the open file). Different objects may be
// used on different threads at once.
class DownloadFile {
  public:
    [[nodiscard]] static std::expected<DownloadFile, Failure> create(DownloadTarget target,
                                                                     std::uint64_t version_id);

    // The same for a path the caller chose: its folder is opened in `system`
    // following links (and made, 0700, when missing) and is also where the
    // temporary file lies (no listing names the files of such a folder).
    [[nodiscard]] static std::expected<DownloadFile, Failure> create(
        const std::string& destination_path, std::uint64_t version_id,
        const Env& system = system_env());

    // The temporary file an earlier download of `version_id` to the target
    // kept in the staging folder, opened and locked as it is (size() is its
    // length, kept_mark() its record, validator() its validator); nullopt when
    // there is none, and when its name holds anything but a plain file of ours.
    [[nodiscard]] static std::expected<std::optional<DownloadFile>, Failure> open_kept(
        DownloadTarget target, std::uint64_t version_id);

    DownloadFile(DownloadFile&& other) noexcept = default;
    DownloadFile& operator=(DownloadFile&& other) noexcept;
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;
    ~DownloadFile();

    // Appends the whole chunk (a failure may be one of an earlier chunk's
    // writes, found now). After a failed write the file takes no more bytes,
    // and flush() and publish() give that failure: a file missing some of
    // what was written never takes its final name.
    [[nodiscard]] std::expected<void, Failure> write(std::string_view chunk);

    // The length the whole file is expected to reach, where the caller knows
    // it: decides from where it is written past the page cache (from its
    // start for a file of at least 8 MiB, never for a smaller one), with
    // blocks from `blocks` (shared by the downloads of a run; null: its own).
    // Call before writing.
    void expect_size(std::uint64_t total_bytes, std::shared_ptr<DirectBlocks> blocks);

    // Waits until every byte written so far is in the file. After a failure
    // size() is what the file holds.
    [[nodiscard]] std::expected<void, Failure> finish_writing();

    // From now on, every byte written is added to `so_far` (the hash of the
    // file's first size() bytes, or a fresh one for an empty file) just before
    // it goes to the file. A later truncate() drops it: it would no longer
    // describe the file.
    void hash_as_written(Sha256 so_far);

    // Ends hash_as_written(): waits until every byte written is in the file,
    // then gives the SHA-256 of the file's content as 64 lower-case hex
    // digits. Failure text: "Checksum error: cannot compute SHA-256" (kind
    // other), also when no hash is kept. Call once.
    [[nodiscard]] std::expected<std::string, Failure> hex_digest();

    // Cuts the file to its first `length` bytes (at most size()); writing goes
    // on from there. A kept mark that covers more than `length` bytes is
    // dropped, since what follows will be other bytes, and so is the hash.
    [[nodiscard]] std::expected<void, Failure> truncate(std::uint64_t length);

    // Reads up to buffer.size() bytes from `offset`; gives how many were read
    // (0 at the end).
    [[nodiscard]] std::expected<std::size_t, Failure> read_at(std::uint64_t offset,
                                                              std::span<char> buffer);

    // Closes the file and leaves it in place for a later download to continue.
    // With a `tag`, first puts every written byte on the disk and then records
    // KeptMark{size(), tag} on the file (an extended attribute); a file system
    // that keeps no such attributes, or a failing flush, leaves the file
    // without a new mark. Without a tag the file and any earlier mark stay as
    // they are. The object is empty afterwards.
    void keep(const std::optional<std::string>& tag);

    // The mark read by open_kept(), or recorded since; nullopt when none.
    [[nodiscard]] const std::optional<KeptMark>& kept_mark() const { return mark_; }

    // Records on the file the validator of the answer whose body it is about
    // to take from its start (an ETag or a Last-Modified value), or that the
    // answer had none; a file system that keeps no extended attributes keeps
    // none. What a later download reads back with validator().
    void set_validator(const std::optional<std::string>& validator);
    // The validator read by open_kept(), or set since; nullopt when none.
    [[nodiscard]] const std::optional<std::string>& validator() const { return validator_; }

    // Puts every byte written so far on the disk.
    [[nodiscard]] std::expected<void, Failure> flush();

    // Renames the file over its destination and closes it (a kept mark and
    // the validator are removed first: they describe a partial file). Call
    // after flush().
    [[nodiscard]] std::expected<void, Failure> publish();

    [[nodiscard]] const std::string& destination() const { return target_.path; }
    [[nodiscard]] const std::shared_ptr<const Folder>& folder() const { return target_.folder; }
    [[nodiscard]] std::uint64_t size() const { return written_bytes_ + gathered_; }

  private:
    DownloadFile(std::unique_ptr<OpenFile> file, DownloadTarget target, std::string temporary_name);
    void discard() noexcept;
    void drop_mark() noexcept;
    [[nodiscard]] std::expected<void, Failure> append(std::string_view chunk);
    [[nodiscard]] std::expected<void, Failure> write_through_cache(std::string_view chunk);
    [[nodiscard]] std::expected<void, Failure> write_gathered();
    // Writes what is gathered and gives the gathering block back.
    [[nodiscard]] std::expected<void, Failure> write_all_gathered();
    // blocks_, made (keeping none) when no run shares its pool with this file.
    [[nodiscard]] const std::shared_ptr<DirectBlocks>& block_pool();
    [[nodiscard]] std::expected<void, Failure> write_to_file(std::string_view chunk);
    void release_gathering() noexcept;
    [[nodiscard]] std::expected<void, Failure> write_direct(std::string_view chunk);

    std::unique_ptr<OpenFile> file_;  // null once moved from
    DownloadTarget target_;
    std::string temporary_name_;
    std::uint64_t written_bytes_ = 0;      // in the file (or with the direct writer); see size()
    std::uint64_t writeback_started_ = 0;  // bytes handed to the disk's writeback so far
    std::optional<KeptMark> mark_;
    std::optional<std::string> validator_;
    std::unique_ptr<DirectAppender> direct_;  // while writing past the page cache
    std::shared_ptr<DirectBlocks> blocks_;    // for it; null: made when needed
    std::uint64_t direct_floor_;              // not past the cache before this offset
    bool direct_refused_ = false;             // the file system takes no direct writes
    std::optional<Failure> write_failure_;    // the first failed write, for good
    // Small pieces bound for the page cache, gathered into larger writes:
    // the first `gathered_` bytes of `gathering_` (a block from blocks_, held
    // only while there is something to gather); finish_writing() writes them.
    DirectBlocks::Block gathering_;
    std::size_t gathered_ = 0;
    std::optional<std::uint64_t> expected_size_;  // as expect_size() said
    std::optional<Sha256> hash_;                  // as hash_as_written() began it
};

// Puts everything written to the file systems that hold `folders` on the disk:
// the bytes of every file written there and every name given there, with one
// flush per file system (Folder::flush_file_system), however many files and
// folders it holds. This is how a group of finished downloads is made
// durable together: once before their renames (their bytes), once after (their
// names). Failure text: "Flush error: " + the system's description; then not
// every file system may be flushed.
[[nodiscard]] std::expected<void, Failure> flush_file_systems(
    std::span<const Folder* const> folders);

}  // namespace zv
