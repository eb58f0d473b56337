#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/download_file.h"
#include "platform/file_lock.h"

namespace zv {

namespace {

// Every this many bytes the disk is asked to start writing what came so far, so
// that the final flush does not find the whole file still in memory and a
// large download reaches the disk while it is still arriving.
constexpr std::uint64_t kWritebackStep = 32ULL * 1024ULL * 1024ULL;

std::string system_text(int error) {
    return std::generic_category().message(error);
}

std::unexpected<std::string> failure(const char* prefix, int error) {
    return std::unexpected(prefix + system_text(error));
}

bool same_file(int descriptor, const std::string& path) {
    struct stat open_file {};
    struct stat named_file {};
    return ::fstat(descriptor, &open_file) == 0 && ::stat(path.c_str(), &named_file) == 0 &&
           open_file.st_dev == named_file.st_dev && open_file.st_ino == named_file.st_ino;
}

// Where a kept file's KeptMark is recorded: "{bytes} {tag}".
constexpr const char* kMarkAttribute = "user.zorvane.kept";

// How the temporary file is opened.
enum class Opening {
    fresh,  // created when missing, emptied when there
    kept,   // only when there, as it is
};

// Opens and locks the temporary file; nullopt when it is to be kept and is not
// there. The lock keeps a second download of the same version into the same
// folder from writing into this one; the check after locking catches a file
// that its previous owner renamed or removed between our open and our lock.
std::expected<std::optional<int>, std::string> open_locked(const std::string& path,
                                                           Opening opening) {
    constexpr int kAttempts = 5;
    const int flags = opening == Opening::fresh ? O_RDWR | O_CREAT | O_CLOEXEC
                                                : O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int descriptor = ::open(path.c_str(), flags, 0666);
        if (descriptor < 0) {
            // Nothing kept there, or something no download leaves (a link, a folder).
            if (opening == Opening::kept &&
                (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == EISDIR)) {
                return std::nullopt;
            }
            return failure("Cannot create file: ", errno);
        }
        struct stat opened {};
        if (opening == Opening::kept &&
            (::fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode))) {
            // Only a download leaves a regular file under this name.
            ::close(descriptor);
            return std::nullopt;
        }
        if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(descriptor);
            if (error == EWOULDBLOCK) {
                return std::unexpected(std::string{
                    "Cannot create file: another download of this version is writing to "
                    "this folder"});
            }
            return failure("Cannot create file: ", error);
        }
        if (!same_file(descriptor, path)) {
            ::close(descriptor);
            if (opening == Opening::kept) {
                return std::nullopt;
            }
            continue;
        }
        if (opening == Opening::fresh && ::ftruncate(descriptor, 0) != 0) {
            const int error = errno;
            ::close(descriptor);
            return failure("Cannot create file: ", error);
        }
        return descriptor;
    }
    return failure("Cannot create file: ", EBUSY);
}

// The temporary file's path for a download into `destination`, once the
// destination is known not to be a folder: writing in place would fail there,
// and a rename over a folder would only fail after the whole download.
std::expected<std::string, std::string> temporary_path_for(const std::string& destination,
                                                           std::uint64_t version_id) {
    struct stat existing {};
    if (::stat(destination.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
        return failure("Cannot create file: ", EISDIR);
    }
    return (std::filesystem::path{destination}.parent_path() / partial_download_name(version_id))
        .string();
}

std::optional<KeptMark> read_mark(int descriptor) {
    std::array<char, 1024> value{};
    const ssize_t length = ::fgetxattr(descriptor, kMarkAttribute, value.data(), value.size());
    if (length <= 0) {
        return std::nullopt;
    }
    const std::string_view text{value.data(), static_cast<std::size_t>(length)};
    KeptMark mark;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), mark.bytes);
    if (error != std::errc() || end == text.data() + text.size() || *end != ' ') {
        return std::nullopt;
    }
    mark.tag = std::string(end + 1, text.data() + text.size());
    return mark;
}

std::uint64_t file_size_of(int descriptor) {
    struct stat info {};
    return ::fstat(descriptor, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

}  // namespace

std::expected<DownloadFile, std::string> DownloadFile::create(const std::string& destination_path,
                                                              std::uint64_t version_id) {
    const std::filesystem::path folder = std::filesystem::path{destination_path}.parent_path();
    if (!folder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) {
            return std::unexpected("Cannot create dir: " + error.message());
        }
    }
    auto temporary = temporary_path_for(destination_path, version_id);
    if (!temporary) {
        return std::unexpected(std::move(temporary.error()));
    }
    auto descriptor = open_locked(*temporary, Opening::fresh);
    if (!descriptor) {
        return std::unexpected(std::move(descriptor.error()));
    }
    return DownloadFile{**descriptor, std::move(*temporary), destination_path};
}

std::expected<std::optional<DownloadFile>, std::string> DownloadFile::open_kept(
    const std::string& destination_path, std::uint64_t version_id) {
    // The destination itself is create()'s to check, when the body arrives.
    std::string temporary =
        (std::filesystem::path{destination_path}.parent_path() / partial_download_name(version_id))
            .string();
    auto descriptor = open_locked(temporary, Opening::kept);
    if (!descriptor) {
        return std::unexpected(std::move(descriptor.error()));
    }
    if (!*descriptor) {
        return std::nullopt;
    }
    DownloadFile file{**descriptor, std::move(temporary), destination_path};
    file.written_bytes_ = file_size_of(file.descriptor_);
    file.writeback_started_ = file.written_bytes_;
    file.mark_ = read_mark(file.descriptor_);
    // Writing goes on at the end.
    if (::lseek(file.descriptor_, static_cast<off_t>(file.written_bytes_), SEEK_SET) < 0) {
        return failure("Cannot create file: ", errno);
    }
    return std::optional<DownloadFile>{std::move(file)};
}

DownloadFile::DownloadFile(int descriptor, std::string temporary_path, std::string destination_path)
    : descriptor_(descriptor),
      temporary_path_(std::move(temporary_path)),
      destination_path_(std::move(destination_path)) {}

DownloadFile::DownloadFile(DownloadFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)),
      temporary_path_(std::move(other.temporary_path_)),
      destination_path_(std::move(other.destination_path_)),
      written_bytes_(other.written_bytes_),
      writeback_started_(other.writeback_started_),
      mark_(std::move(other.mark_)) {}

DownloadFile& DownloadFile::operator=(DownloadFile&& other) noexcept {
    if (this != &other) {
        discard();
        descriptor_ = std::exchange(other.descriptor_, -1);
        temporary_path_ = std::move(other.temporary_path_);
        destination_path_ = std::move(other.destination_path_);
        written_bytes_ = other.written_bytes_;
        writeback_started_ = other.writeback_started_;
        mark_ = std::move(other.mark_);
    }
    return *this;
}

DownloadFile::~DownloadFile() {
    discard();
}

void DownloadFile::discard() noexcept {
    if (descriptor_ >= 0) {
        // Removed while still locked, so that it is ours that goes.
        ::unlink(temporary_path_.c_str());
        ::close(descriptor_);
        descriptor_ = -1;
    }
}

std::expected<void, std::string> DownloadFile::write(std::string_view chunk) {
    while (!chunk.empty()) {
        const ssize_t written = ::write(descriptor_, chunk.data(), chunk.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failure("Write error: ", errno);
        }
        chunk.remove_prefix(static_cast<std::size_t>(written));
        written_bytes_ += static_cast<std::uint64_t>(written);
    }
    if (written_bytes_ - writeback_started_ >= kWritebackStep) {
        // Only hints: a failure to write shows in the flush.
        static_cast<void>(::sync_file_range(descriptor_, static_cast<off_t>(writeback_started_),
                                            static_cast<off_t>(written_bytes_ - writeback_started_),
                                            SYNC_FILE_RANGE_WRITE));
        // Waiting for the step before the one just started keeps at most two
        // steps of the file in flight to the disk, so the final flush finds
        // little left to write and the page cache is not filled with this
        // download's dirty pages.
        if (writeback_started_ >= kWritebackStep) {
            static_cast<void>(::sync_file_range(
                descriptor_, static_cast<off_t>(writeback_started_ - kWritebackStep),
                static_cast<off_t>(kWritebackStep),
                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER));
        }
        writeback_started_ = written_bytes_;
    }
    return {};
}

std::expected<void, std::string> DownloadFile::truncate(std::uint64_t length) {
    length = std::min(length, written_bytes_);
    if (mark_ && mark_->bytes > length) {
        drop_mark();
    }
    if (::ftruncate(descriptor_, static_cast<off_t>(length)) != 0 ||
        ::lseek(descriptor_, static_cast<off_t>(length), SEEK_SET) < 0) {
        return failure("Write error: ", errno);
    }
    written_bytes_ = length;
    writeback_started_ = std::min(writeback_started_, length);
    return {};
}

std::expected<std::size_t, std::string> DownloadFile::read_at(std::uint64_t offset,
                                                              std::span<char> buffer) {
    for (;;) {
        const ssize_t read =
            ::pread(descriptor_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (read >= 0) {
            return static_cast<std::size_t>(read);
        }
        if (errno != EINTR) {
            return failure("Read error: ", errno);
        }
    }
}

void DownloadFile::keep(const std::optional<std::string>& tag) {
    if (descriptor_ < 0) {
        return;
    }
    // The mark is made only once the bytes it vouches for are on the disk, so
    // after a power loss a file has either no mark or a true one.
    if (tag && ::fdatasync(descriptor_) == 0) {
        const std::string value = std::to_string(written_bytes_) + " " + *tag;
        if (::fsetxattr(descriptor_, kMarkAttribute, value.data(), value.size(), 0) == 0) {
            mark_ = KeptMark{written_bytes_, *tag};
        }
    }
    ::close(std::exchange(descriptor_, -1));
}

void DownloadFile::drop_mark() noexcept {
    static_cast<void>(::fremovexattr(descriptor_, kMarkAttribute));
    mark_.reset();
}

std::expected<void, std::string> DownloadFile::flush() {
    if (::fdatasync(descriptor_) != 0) {
        return failure("Flush error: ", errno);
    }
    return {};
}

std::expected<void, std::string> DownloadFile::commit() {
    if (auto flushed = flush(); !flushed) {
        return flushed;
    }
    return publish();
}

std::expected<void, std::string> DownloadFile::publish() {
    if (mark_) {
        drop_mark();
    }
    // Renamed before the file is closed: closing drops the lock, and the name
    // must not be taken over by another download before it is moved.
    if (::rename(temporary_path_.c_str(), destination_path_.c_str()) != 0) {
        return failure("Write error: ", errno);
    }
    const int descriptor = std::exchange(descriptor_, -1);
    if (::close(descriptor) != 0) {
        return failure("Flush error: ", errno);
    }
    return {};
}

namespace {

// Runs step(i) for every i below `count`, on up to 16 threads at once (the
// caller's among them), and gives each outcome in order. Flushes that wait at
// the same time share the file system's journal commits and the disk's cache
// flushes; one after another each pays for its own. Enough threads keep the
// disk's queue full without one per file.
std::vector<std::expected<void, std::string>> all_at_once(
    std::size_t count, const std::function<std::expected<void, std::string>(std::size_t)>& step) {
    std::vector<std::expected<void, std::string>> outcomes(count);
    constexpr std::size_t kMostAtOnce = 16;
    const std::size_t helpers = std::min(count, kMostAtOnce);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            outcomes[i] = step(i);
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t t = 1; t < helpers; ++t) {
        threads.emplace_back(work);
    }
    work();
    for (std::thread& thread : threads) {
        thread.join();
    }
    return outcomes;
}

std::expected<void, std::string> flush_folder(const std::string& folder) {
    const std::string path = folder.empty() ? std::string(".") : folder;
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return failure("Flush error: ", errno);
    }
    const int flushed = ::fsync(descriptor);
    const int error = errno;
    ::close(descriptor);
    if (flushed != 0) {
        return failure("Flush error: ", error);
    }
    return {};
}

}  // namespace

std::vector<std::expected<void, std::string>> flush_together(std::span<DownloadFile* const> files) {
    return all_at_once(files.size(), [&](std::size_t i) { return files[i]->flush(); });
}

std::vector<std::expected<void, std::string>> flush_folder_names(
    std::span<const std::string> folders) {
    return all_at_once(folders.size(), [&](std::size_t i) { return flush_folder(folders[i]); });
}

std::vector<LeftoverDownload> leftover_downloads(const std::string& folder) {
    namespace fs = std::filesystem;
    const fs::path dir = folder.empty() ? fs::path(".") : fs::path(folder);
    std::vector<LeftoverDownload> leftovers;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!is_partial_download_name(name)) {
            continue;
        }
        // Downloads only ever leave regular files; anything else is not ours.
        std::error_code kind_ec;
        if (!fs::is_regular_file(it->symlink_status(kind_ec))) {
            continue;
        }
        // A live download holds its temporary file locked (flock, as FileLock
        // does); only the files of ended downloads are leftovers.
        if (is_file_locked(it->path().string())) {
            continue;
        }
        std::error_code size_ec;
        std::error_code time_ec;
        LeftoverDownload leftover{
            .path = it->path().string(),
            .version_id = partial_download_version(name),
            .size = it->file_size(size_ec),
            .modified = it->last_write_time(time_ec),
        };
        if (!size_ec && !time_ec) {
            leftovers.push_back(std::move(leftover));
        }
    }
    return leftovers;
}

void remove_leftover_download(const std::string& path) {
    if (is_file_locked(path)) {
        return;
    }
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

}  // namespace zv
