#include "sync/download_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <limits>
#include <set>
#include <system_error>
#include <utility>

#include "sync/staging_names.h"

namespace zv {

namespace {

// Every this many bytes the disk is asked to start writing what came so far, so
// that the final flush does not find the whole file still in memory and a
// large download reaches the disk while it is still arriving.
constexpr std::uint64_t writeback_step = 32ULL * 1024ULL * 1024ULL;

// What the cache holds of a file once its writing is finished is handed to the
// disk's writeback at once from this size on. Smaller files are left to the
// group's flush, which writes many of them together.
constexpr std::uint64_t early_writeback_at_least = 256ULL * 1024ULL;

// A download of unknown length is written past the page cache from here on:
// smaller files are cheaper through the cache, where one flush of the file
// system covers many (measured with 1 MiB files: no faster written directly,
// while every download waited on the disk). A file expected to reach it is
// written past the cache from its start; a smaller one never.
constexpr std::uint64_t direct_from_unknown = 8ULL * 1024ULL * 1024ULL;
constexpr std::uint64_t direct_at_least = direct_from_unknown;
constexpr std::uint64_t never_direct = std::numeric_limits<std::uint64_t>::max();

// libcurl hands a body over in pieces of at most 16 KiB. Through the page
// cache each write costs the kernel's work per call besides the copy, so the
// pieces are gathered into writes of this size (measured: a GiB written in
// 16 KiB writes took 0.5 s of system time, in 256 KiB writes 0.2 s; writes of
// 1 MiB no better, their bytes no longer in the core's cache when copied).
constexpr std::size_t gather_bytes = std::size_t{256} * 1024;
static_assert(2 * gather_bytes <= DirectBlocks::block_bytes);  // see write_through_cache

// The first offset from `floor` on, and at or after `position`, where direct
// writes can start (they must start aligned).
std::uint64_t direct_start(std::uint64_t floor, std::uint64_t position) {
    if (floor == never_direct) {
        return never_direct;
    }
    const std::uint64_t aligned = (position + alignment_for_direct_io - 1) /
                                  alignment_for_direct_io * alignment_for_direct_io;
    return std::max(floor, aligned);
}

// Where a kept file's KeptMark is recorded: "{bytes} {tag}".
constexpr const char* mark_attribute = "user.zorvane.kept";
// Where the validator of the answer a file's bytes came from is recorded.
constexpr const char* validator_attribute = "user.zorvane.validator";

// Tries at making the temporary file while something keeps appearing at its name.
constexpr int create_attempts = 5;

// A failed disk step: the step's prefix and the system's text, of a kind
// decided by the error (cannot_create for "Cannot create ..." steps, else disk).
std::unexpected<Failure> failure(std::string_view prefix, std::error_code error) {
    const FailureKind otherwise =
        prefix.starts_with("Cannot create") ? FailureKind::cannot_create : FailureKind::disk;
    return std::unexpected(disk_failure(prefix, error, otherwise));
}

std::unexpected<Failure> held_by_another_download() {
    return std::unexpected(Failure{
        .kind = FailureKind::cannot_create,
        .text = "Cannot create file: another download of this version is writing to this folder"});
}

std::optional<KeptMark> read_mark(const OpenFile& file) {
    const std::optional<std::string> value = file.attribute(mark_attribute);
    if (!value || value->empty()) {
        return std::nullopt;
    }
    const std::string_view text = *value;
    KeptMark mark;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), mark.bytes);
    if (error != std::errc() || end == text.data() + text.size() || *end != ' ') {
        return std::nullopt;
    }
    mark.tag = std::string(end + 1, text.data() + text.size());
    return mark;
}

// True when `file` is still what `name` in `folder` leads to: a file whose
// previous owner renamed or removed it between our open and our lock is not.
bool still_named(const Folder& folder, std::string_view name, const OpenFile& file) {
    const auto named = folder.identity_of(name);
    const auto opened = file.identity();
    return named && opened && named->same_file(*opened);
}

// Only a download leaves a plain file of this user, under one name, at a
// temporary name; anything else is not to be continued or written through.
bool plain_file_of_ours(const FileIdentity& identity) {
    return identity.regular && identity.owned_by_me && identity.links == 1;
}

enum class Clearing { cleared, held, in_the_way };

// Clears the temporary name of whatever is there: a leftover plain file is
// removed while locked (so a live download's is never taken), a link or a
// special file is removed itself, never what it leads to.
Clearing clear_temporary_name(const Folder& folder, const std::string& name) {
    switch (folder.kind_of(name)) {
        case EntryKind::missing:
            return Clearing::cleared;
        case EntryKind::folder:
            return Clearing::in_the_way;
        case EntryKind::file: {
            auto file = folder.open_file(name);
            if (file) {
                if (!(*file)->try_lock()) {
                    return Clearing::held;
                }
                if (!still_named(folder, name, **file)) {
                    return Clearing::cleared;  // gone meanwhile; the next try sees what is there
                }
            }
            static_cast<void>(folder.remove(name));
            return Clearing::cleared;
        }
        case EntryKind::link:
        case EntryKind::other:
            static_cast<void>(folder.remove(name));
            return Clearing::cleared;
    }
    return Clearing::cleared;
}

}  // namespace

std::expected<DownloadFile, Failure> DownloadFile::create(DownloadTarget target,
                                                          std::uint64_t version_id) {
    const Folder& folder = *target.staging;
    // A rename over a folder would only fail after the whole download.
    if (target.folder->kind_of(target.name) == EntryKind::folder) {
        return failure("Cannot create file: ", std::make_error_code(std::errc::is_a_directory));
    }
    std::string temporary = staged_part_name(version_id, target.path);
    for (int attempt = 0; attempt < create_attempts; ++attempt) {
        auto file = folder.create_file(temporary);
        if (!file) {
            if (file.error() != std::errc::file_exists) {
                return failure("Cannot create file: ", file.error());
            }
            switch (clear_temporary_name(folder, temporary)) {
                case Clearing::held:
                    return held_by_another_download();
                case Clearing::in_the_way:
                    return failure("Cannot create file: ",
                                   std::make_error_code(std::errc::is_a_directory));
                case Clearing::cleared:
                    continue;
            }
        }
        // The lock tells a sweeper and a second download that this file is live.
        if (auto locked = (*file)->try_lock(); !locked) {
            if (locked.error() == std::errc::operation_would_block) {
                return held_by_another_download();
            }
            return failure("Cannot create file: ", locked.error());
        }
        if (!still_named(folder, temporary, **file)) {
            continue;
        }
        return DownloadFile{std::move(*file), std::move(target), std::move(temporary)};
    }
    return failure("Cannot create file: ",
                   std::make_error_code(std::errc::device_or_resource_busy));
}

std::expected<DownloadFile, Failure> DownloadFile::create(const std::string& destination_path,
                                                          std::uint64_t version_id,
                                                          const Env& system) {
    const std::filesystem::path path{destination_path};
    auto folder = system.open_folder(path.parent_path().string(), true);
    if (!folder) {
        return failure("Cannot create dir: ", folder.error());
    }
    // No listing names the files of a folder the caller chose: the temporary
    // file can lie beside the destination.
    auto held = std::shared_ptr<const Folder>(std::move(*folder));
    return create(
        DownloadTarget{
            .folder = held,
            .staging = held,
            .name = path.filename().string(),
            .path = destination_path,
        },
        version_id);
}

std::expected<std::optional<DownloadFile>, Failure> DownloadFile::open_kept(
    DownloadTarget target, std::uint64_t version_id) {
    const Folder& folder = *target.staging;
    std::string temporary = staged_part_name(version_id, target.path);
    auto file = folder.open_file(temporary);
    if (!file) {
        // Nothing kept there, or something no download leaves (a link, a
        // folder, a FIFO without a writer): create() clears it.
        const std::error_code error = file.error();
        if (error == std::errc::no_such_file_or_directory ||
            error == std::errc::too_many_symbolic_link_levels ||
            error == std::errc::is_a_directory || error == std::errc::not_a_directory ||
            error == std::errc::no_such_device_or_address) {
            return std::nullopt;
        }
        return failure("Cannot create file: ", error);
    }
    const auto identity = (*file)->identity();
    if (!identity || !plain_file_of_ours(*identity)) {
        return std::nullopt;
    }
    if (auto locked = (*file)->try_lock(); !locked) {
        if (locked.error() == std::errc::operation_would_block) {
            return held_by_another_download();
        }
        return failure("Cannot create file: ", locked.error());
    }
    if (!still_named(folder, temporary, **file)) {
        return std::nullopt;
    }
    DownloadFile kept{std::move(*file), std::move(target), std::move(temporary)};
    kept.written_bytes_ = identity->size;
    kept.writeback_started_ = identity->size;
    kept.mark_ = read_mark(*kept.file_);
    if (auto validator = kept.file_->attribute(validator_attribute);
        validator && !validator->empty()) {
        kept.validator_ = std::move(validator);
    }
    // Writing goes on at the end.
    if (auto moved = kept.file_->seek(kept.written_bytes_); !moved) {
        return failure("Cannot create file: ", moved.error());
    }
    return std::optional<DownloadFile>{std::move(kept)};
}

DownloadFile::DownloadFile(std::unique_ptr<OpenFile> file, DownloadTarget target,
                           std::string temporary_name)
    : file_(std::move(file)),
      target_(std::move(target)),
      temporary_name_(std::move(temporary_name)),
      direct_floor_(direct_from_unknown) {}

DownloadFile& DownloadFile::operator=(DownloadFile&& other) noexcept {
    if (this != &other) {
        discard();
        file_ = std::move(other.file_);
        target_ = std::move(other.target_);
        temporary_name_ = std::move(other.temporary_name_);
        written_bytes_ = other.written_bytes_;
        writeback_started_ = other.writeback_started_;
        mark_ = std::move(other.mark_);
        validator_ = std::move(other.validator_);
        direct_ = std::move(other.direct_);
        blocks_ = std::move(other.blocks_);
        gathering_ = std::move(other.gathering_);
        gathered_ = std::exchange(other.gathered_, 0);
        expected_size_ = other.expected_size_;
        direct_floor_ = other.direct_floor_;
        direct_refused_ = other.direct_refused_;
        write_failure_ = std::move(other.write_failure_);
        hash_ = std::move(other.hash_);
    }
    return *this;
}

DownloadFile::~DownloadFile() {
    discard();
}

void DownloadFile::discard() noexcept {
    direct_.reset();  // its writes end before the file goes
    release_gathering();
    if (file_ && file_->is_open()) {
        // Removed while still locked, so that it is ours that goes.
        static_cast<void>(target_.staging->remove(temporary_name_));
        static_cast<void>(file_->close());
    }
}

std::expected<void, Failure> DownloadFile::write(std::string_view chunk) {
    if (write_failure_) {
        return std::unexpected(*write_failure_);
    }
    auto written = append(chunk);
    if (!written) {
        write_failure_ = written.error();
    }
    return written;
}

std::expected<void, Failure> DownloadFile::append(std::string_view chunk) {
    if (direct_) {
        return write_direct(chunk);
    }
    const std::uint64_t direct_from = direct_start(direct_floor_, size());
    if (!direct_refused_ && size() + chunk.size() > direct_from) {
        const std::string_view head = chunk.substr(0, direct_from - size());
        if (auto written = write_through_cache(head); !written) {
            return written;
        }
        // The direct writes go on from where the file ends.
        if (auto gathered = write_all_gathered(); !gathered) {
            return gathered;
        }
        chunk.remove_prefix(head.size());
        auto started = DirectAppender::start(*file_, written_bytes_, block_pool());
        if (!started) {
            direct_refused_ = true;  // no direct writes here: the cache it is
            return write_through_cache(chunk);
        }
        direct_ = std::move(*started);
        return write_direct(chunk);
    }
    return write_through_cache(chunk);
}

std::expected<void, Failure> DownloadFile::write_direct(std::string_view chunk) {
    if (auto appended = direct_->append(chunk, hash_ ? &*hash_ : nullptr); !appended) {
        // Ends the writes, so that size() is what the file holds.
        static_cast<void>(finish_writing());
        return failure("Write error: ", appended.error());
    }
    written_bytes_ += chunk.size();
    return {};
}

void DownloadFile::expect_size(std::uint64_t total_bytes, std::shared_ptr<DirectBlocks> blocks) {
    blocks_ = std::move(blocks);
    direct_floor_ = total_bytes >= direct_at_least ? 0 : never_direct;
    expected_size_ = total_bytes;
}

std::expected<void, Failure> DownloadFile::finish_writing() {
    if (!direct_) {
        auto written = write_all_gathered();
        if (!written) {
            write_failure_ = written.error();
        } else if (written_bytes_ - writeback_started_ >= early_writeback_at_least) {
            // The disk starts on what the cache holds now rather than when
            // the group's flush asks for it: the durable step goes on beside
            // the next downloads instead of after them.
            file_->start_writeback(writeback_started_, written_bytes_ - writeback_started_);
            writeback_started_ = written_bytes_;
        }
        return written;
    }
    release_gathering();  // nothing is gathered while writing directly
    auto finished = direct_->finish(hash_ ? &*hash_ : nullptr);
    direct_.reset();
    if (!finished) {
        // Some of what was written never reached the file.
        if (const auto identity = file_->identity()) {
            written_bytes_ = std::min(written_bytes_, identity->size);
        }
    }
    // The cache holds only the head and the tail of what was written.
    writeback_started_ = written_bytes_;
    auto moved = file_->seek(written_bytes_);
    if (!finished || !moved) {
        write_failure_ =
            failure("Write error: ", finished ? moved.error() : finished.error()).error();
        return std::unexpected(*write_failure_);
    }
    return {};
}

std::expected<void, Failure> DownloadFile::write_through_cache(std::string_view chunk) {
    // The piece that ends the expected file, or one as large as a gathered
    // write, goes to the file at once when nothing waits before it: a small
    // file then costs no gathering at all.
    const bool last = expected_size_ && size() + chunk.size() >= *expected_size_;
    if (gathered_ == 0 && (last || chunk.size() >= gather_bytes)) {
        return write_to_file(chunk);
    }
    if (gathered_ + chunk.size() > DirectBlocks::block_bytes) {
        // Less than gather_bytes waits between calls, so only a piece larger
        // than a gathered write gets here: what waits goes first, then it.
        if (auto written = write_gathered(); !written) {
            return written;
        }
        return write_to_file(chunk);
    }
    if (!gathering_) {
        gathering_ = block_pool()->take();
    }
    std::copy(chunk.begin(), chunk.end(), gathering_.get() + gathered_);
    gathered_ += chunk.size();
    if (gathered_ >= gather_bytes || last) {
        return write_gathered();
    }
    return {};
}

std::expected<void, Failure> DownloadFile::write_gathered() {
    if (gathered_ == 0) {
        return {};
    }
    const std::string_view bytes(gathering_.get(), gathered_);
    gathered_ = 0;
    return write_to_file(bytes);
}

std::expected<void, Failure> DownloadFile::write_all_gathered() {
    auto written = write_gathered();
    release_gathering();
    return written;
}

const std::shared_ptr<DirectBlocks>& DownloadFile::block_pool() {
    if (!blocks_) {
        blocks_ = std::make_shared<DirectBlocks>(0);
    }
    return blocks_;
}

void DownloadFile::release_gathering() noexcept {
    gathered_ = 0;
    if (gathering_ && blocks_) {
        blocks_->give_back(std::move(gathering_));
    }
    gathering_.reset();
}

std::expected<void, Failure> DownloadFile::write_to_file(std::string_view chunk) {
    if (hash_) {
        hash_->update(chunk);
    }
    if (auto written = file_->write_all(chunk); !written) {
        return failure("Write error: ", written.error());
    }
    written_bytes_ += chunk.size();
    if (written_bytes_ - writeback_started_ >= writeback_step) {
        file_->start_writeback(writeback_started_, written_bytes_ - writeback_started_);
        // Waiting for the step before the one just started keeps at most two
        // steps of the file in flight to the disk, so the final flush finds
        // little left to write and the page cache is not filled with this
        // download's dirty pages.
        if (writeback_started_ >= writeback_step) {
            file_->finish_writeback(writeback_started_ - writeback_step, writeback_step);
        }
        writeback_started_ = written_bytes_;
    }
    return {};
}

std::expected<void, Failure> DownloadFile::truncate(std::uint64_t length) {
    if (auto finished = finish_writing(); !finished) {
        return finished;
    }
    length = std::min(length, written_bytes_);
    if (mark_ && mark_->bytes > length) {
        drop_mark();
    }
    hash_.reset();
    if (auto cut = file_->truncate(length); !cut) {
        return failure("Write error: ", cut.error());
    }
    written_bytes_ = length;
    writeback_started_ = std::min(writeback_started_, length);
    return {};
}

void DownloadFile::hash_as_written(Sha256 so_far) {
    hash_ = std::move(so_far);
}

std::expected<std::string, Failure> DownloadFile::hex_digest() {
    const auto cannot_compute = [] {
        return std::unexpected(
            Failure{.kind = FailureKind::other, .text = "Checksum error: cannot compute SHA-256"});
    };
    if (auto finished = finish_writing(); !finished) {
        return std::unexpected(std::move(finished.error()));
    }
    if (!hash_) {
        return cannot_compute();
    }
    auto digest = hash_->hex_digest();
    hash_.reset();
    if (!digest) {
        return cannot_compute();
    }
    return std::move(*digest);
}

std::expected<std::size_t, Failure> DownloadFile::read_at(std::uint64_t offset,
                                                          std::span<char> buffer) {
    if (auto finished = finish_writing(); !finished) {
        return std::unexpected(std::move(finished.error()));
    }
    auto read = file_->read_at(offset, buffer);
    if (!read) {
        return failure("Read error: ", read.error());
    }
    return *read;
}

void DownloadFile::keep(const std::optional<std::string>& tag) {
    if (!file_ || !file_->is_open()) {
        return;
    }
    // The mark is made only once the bytes it vouches for are on the disk, so
    // after a power loss a file has either no mark or a true one.
    const bool written = finish_writing().has_value() && !write_failure_;
    if (tag && written && file_->flush()) {
        const std::string value = std::to_string(written_bytes_) + " " + *tag;
        if (file_->set_attribute(mark_attribute, value)) {
            mark_ = KeptMark{written_bytes_, *tag};
        }
    }
    static_cast<void>(file_->close());
}

void DownloadFile::drop_mark() noexcept {
    file_->remove_attribute(mark_attribute);
    mark_.reset();
}

void DownloadFile::set_validator(const std::optional<std::string>& validator) {
    validator_.reset();
    if (validator && !validator->empty() && file_->set_attribute(validator_attribute, *validator)) {
        validator_ = validator;
    } else {
        file_->remove_attribute(validator_attribute);
    }
}

std::expected<void, Failure> DownloadFile::flush() {
    if (auto finished = finish_writing(); !finished) {
        return finished;
    }
    if (write_failure_) {
        return std::unexpected(*write_failure_);
    }
    if (auto flushed = file_->flush(); !flushed) {
        return failure("Flush error: ", flushed.error());
    }
    return {};
}

std::expected<void, Failure> DownloadFile::publish() {
    if (auto finished = finish_writing(); !finished) {
        return finished;
    }
    if (write_failure_) {
        return std::unexpected(*write_failure_);
    }
    if (mark_) {
        drop_mark();
    }
    if (validator_) {
        file_->remove_attribute(validator_attribute);
        validator_.reset();
    }
    // Renamed before the file is closed: closing drops the lock, and the name
    // must not be taken over by another download before it is moved.
    if (auto renamed = target_.staging->rename_into(temporary_name_, *target_.folder, target_.name);
        !renamed) {
        return failure("Write error: ", renamed.error());
    }
    if (auto closed = file_->close(); !closed) {
        return failure("Flush error: ", closed.error());
    }
    return {};
}

std::expected<void, Failure> flush_file_systems(std::span<const Folder* const> folders) {
    std::set<std::uint64_t> flushed_devices;
    for (const Folder* folder : folders) {
        // A folder below the sync folder may be the mount point of another
        // file system; each one is flushed once.
        const auto identity = folder->identity_of(".");
        if (identity && !flushed_devices.insert(identity->device).second) {
            continue;
        }
        if (auto flushed = folder->flush_file_system(); !flushed) {
            return failure("Flush error: ", flushed.error());
        }
    }
    return {};
}

}  // namespace zv
