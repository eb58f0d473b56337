#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace zv {

// An exclusive advisory lock on a file, held for the lifetime of this object.
//
// The lock belongs to the open file description (flock semantics on Linux): two
// FileLock objects on the same path conflict also inside one process, and the
// kernel releases the lock when the holder closes it or its process dies, so a
// killed process never leaves it held. The lock file itself is never removed
// (removing it would let two holders lock two different files under one name).
// Move-only; the descriptor is opened close-on-exec.
class FileLock {
  public:
    // Opens `path`, creating it with mode 0600 when missing (its folder must
    // exist), and waits until the exclusive lock is held, however long that takes.
    // Failure texts: "Cannot open lock file: " + the system's description;
    // "Cannot lock file: " + the system's description.
    [[nodiscard]] static std::expected<FileLock, std::string> acquire(const std::string& path);

    // Like acquire, but waits at most `limit` for a holder to let go (looking
    // again every few milliseconds), and never follows a link at `path`.
    // Gives std::nullopt when another holder still had the lock after
    // `limit`. Failure texts: those of acquire.
    [[nodiscard]] static std::expected<std::optional<FileLock>, std::string> acquire_within(
        const std::string& path, std::chrono::milliseconds limit);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // Releases the lock.
    ~FileLock();

  private:
    explicit FileLock(int fd) : fd_(fd) {}

    int fd_ = -1;
};

// True when some open file description (in any process, this one included)
// holds an exclusive lock on `path` right now. Never creates the file: a missing
// or unreadable file gives false. Takes and drops the lock itself when it is free,
// so a waiting FileLock::acquire may be delayed by a moment. Thread-safe.
[[nodiscard]] bool is_file_locked(const std::string& path);

}  // namespace zv
