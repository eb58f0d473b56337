#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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

// Opens and locks the temporary file. The lock keeps a second download of the
// same version into the same folder from writing into this one; the check
// after locking catches a file that its previous owner renamed or removed
// between our open and our lock.
std::expected<int, std::string> open_locked(const std::string& path) {
    constexpr int kAttempts = 5;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (descriptor < 0) {
            return failure("Cannot create file: ", errno);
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
            continue;
        }
        if (::ftruncate(descriptor, 0) != 0) {
            const int error = errno;
            ::close(descriptor);
            return failure("Cannot create file: ", error);
        }
        return descriptor;
    }
    return failure("Cannot create file: ", EBUSY);
}

}  // namespace

std::expected<DownloadFile, std::string> DownloadFile::create(const std::string& destination_path,
                                                              std::uint64_t version_id) {
    const std::filesystem::path destination{destination_path};
    const std::filesystem::path folder = destination.parent_path();
    if (!folder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) {
            return std::unexpected("Cannot create dir: " + error.message());
        }
    }
    // Writing in place would fail here; a rename over a folder would only fail
    // after the whole download.
    struct stat existing {};
    if (::stat(destination_path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
        return failure("Cannot create file: ", EISDIR);
    }
    const std::string temporary = (folder / partial_download_name(version_id)).string();
    auto descriptor = open_locked(temporary);
    if (!descriptor) {
        return std::unexpected(std::move(descriptor.error()));
    }
    return DownloadFile{*descriptor, temporary, destination_path};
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
      writeback_started_(other.writeback_started_) {}

DownloadFile& DownloadFile::operator=(DownloadFile&& other) noexcept {
    if (this != &other) {
        discard();
        descriptor_ = std::exchange(other.descriptor_, -1);
        temporary_path_ = std::move(other.temporary_path_);
        destination_path_ = std::move(other.destination_path_);
        written_bytes_ = other.written_bytes_;
        writeback_started_ = other.writeback_started_;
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

void remove_abandoned_downloads(const std::string& folder) {
    namespace fs = std::filesystem;
    const fs::path dir = folder.empty() ? fs::path(".") : fs::path(folder);
    // Collect first: removing entries while iterating leaves the order unspecified.
    std::vector<fs::path> leftovers;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Downloads only ever leave regular files; anything else is not ours.
        std::error_code kind_ec;
        if (!fs::is_regular_file(it->symlink_status(kind_ec))) {
            continue;
        }
        if (is_partial_download_name(it->path().filename().string())) {
            leftovers.push_back(it->path());
        }
    }
    for (const fs::path& leftover : leftovers) {
        // A live download holds its temporary file locked (flock, as FileLock
        // does); only the files of dead downloads are free.
        if (is_file_locked(leftover.string())) {
            continue;
        }
        std::error_code remove_ec;
        fs::remove(leftover, remove_ec);
    }
}

}  // namespace zv
