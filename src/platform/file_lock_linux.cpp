#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "platform/file_lock.h"
#include "platform/system_error_text.h"

namespace zv {

namespace {

// flock may be interrupted by a signal while it waits; waiting is what we want.
int flock_retrying(int fd, int operation) {
    int rc = 0;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace

std::expected<FileLock, std::string> FileLock::acquire(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::unexpected("Cannot open lock file: " + system_error_text(errno));
    }
    if (flock_retrying(fd, LOCK_EX) != 0) {
        const int error = errno;
        ::close(fd);
        return std::unexpected("Cannot lock file: " + system_error_text(error));
    }
    return FileLock(fd);
}

std::expected<std::optional<FileLock>, std::string> FileLock::acquire_within(
    const std::string& path, std::chrono::milliseconds limit) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return std::unexpected("Cannot open lock file: " + system_error_text(errno));
    }
    // flock has no time limit of its own: ask without waiting until the limit.
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (flock_retrying(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK) {
            ::close(fd);
            return std::unexpected("Cannot lock file: " + system_error_text(error));
        }
        if (std::chrono::steady_clock::now() >= give_up) {
            ::close(fd);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return FileLock(fd);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileLock::~FileLock() {
    // Closing the only descriptor of the open file description drops the lock.
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool is_file_locked(const std::string& path) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; no effect on files.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    const bool held = flock_retrying(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

}  // namespace zv
