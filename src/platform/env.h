#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <system_error>

#include "platform/folder.h"

namespace zv {

// How much room a file system has, in bytes, as an unprivileged user may use
// it: `available` leaves out what the file system keeps for its administrator.
struct DiskSpace {
    std::uint64_t available = 0;
    std::uint64_t total = 0;

    bool operator==(const DiskSpace&) const = default;
};

// The disk and the clock as the core reaches them. A sync run, the store's
// own files and the group committer take every file-system step and every
// reading of the time from one Env (SyncEnvironment carries it), so that a
// test can hand them one that fails the Nth write, flush or rename. Every
// Folder and OpenFile reached from an Env belongs to it.
//
// Implementations: env_linux.cpp (system_env()); a test's fault-injecting one
// wraps another. Thread-safe. An Env outlives every folder and file it gave
// and everything that uses it.
class Env {
  public:
    virtual ~Env() = default;
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;
    Env(Env&&) = delete;
    Env& operator=(Env&&) = delete;

    // The folder at `path` (the current folder for an empty one), following
    // links in it: this is how a folder the user chose is resolved. With
    // `create`, folders that are missing along the path are made (0700).
    // Failures: the system's error codes (ENOENT when missing and not
    // `create`d, ENOTDIR when a file is in the way, ...).
    [[nodiscard]] virtual std::expected<std::unique_ptr<Folder>, std::error_code> open_folder(
        const std::string& path, bool create) const = 0;

    // Files that another library opens by their path (local.db, which SQLite
    // opens), kept the user's alone:
    //
    // Creates the folder `path` and every missing folder above it, each with
    // mode 0700 from its first moment (see make_private_folders in
    // private_folder.h); folders that exist keep their modes. Failure text:
    // the system's description of the first folder that cannot be made
    // ("Not a directory", "Permission denied", ...).
    [[nodiscard]] virtual std::expected<void, std::string> make_private_folders(
        const std::string& path) const = 0;
    // Creates an empty file at `path` with mode 0600 whatever the umask, so
    // that it never exists with a wider one. An existing file is never opened
    // (EEXIST): closing a descriptor of a file drops every POSIX lock this
    // process holds on it, which would pull the locks from under a library's
    // other connections to it.
    [[nodiscard]] virtual std::expected<void, std::error_code> create_private_file(
        const std::string& path) const = 0;
    // Gives the plain file at `path` mode 0600 when it has another, by path
    // and without opening it (see above). A link, anything but a plain file
    // and a missing file are left alone.
    virtual void make_file_private(const std::string& path) const = 0;

    // The room on the file system that holds `path` (statvfs: its blocks
    // available to an unprivileged user, and its size). One system call; the
    // answer is a moment's and may change as soon as it is given. Failures:
    // the system's error codes (ENOENT when `path` is missing, EACCES, EIO).
    [[nodiscard]] virtual std::expected<DiskSpace, std::error_code> disk_space(
        const std::string& path) const = 0;

    // The wall clock: the local times that are stored and shown are read here.
    [[nodiscard]] virtual std::chrono::system_clock::time_point now() const = 0;
    // A clock that never goes back, for deadlines and ages within a run.
    [[nodiscard]] virtual std::chrono::steady_clock::time_point steady_now() const = 0;
    // Blocks the calling thread for `duration` as steady_now() measures it.
    virtual void sleep_for(std::chrono::steady_clock::duration duration) const = 0;

  protected:
    Env() = default;
};

// The machine's own file system and clocks. Lives for the whole process and
// holds no state.
[[nodiscard]] const Env& system_env();

}  // namespace zv
