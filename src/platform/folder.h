#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/open_file.h"

namespace zv {

// What a name inside a folder is, without following it.
enum class EntryKind { missing, file, folder, link, other };

// One open folder, reached without following links below the point where it
// was opened by path: every name handed to its operations is a single
// component (no "/"), looked up in this folder only, and a symbolic link in
// its place is never followed. Renames, removals and flushes go through the
// folder itself, so they land where the folder is even when a path to it is
// changed meanwhile.
//
// An interface: an Env opens folders by path (Env::open_folder), and every
// folder and file reached from one belongs to that Env. Implementations:
// folder_linux.cpp; a test's fault-injecting one wraps another's.
//
// Modes: a folder or file made here gets exactly 0700 / 0600 whatever the
// process's umask; one that already exists keeps its mode.
// Failures are the system's error codes (std::generic_category); ELOOP means
// that the name is a symbolic link. Not copyable; closes the folder when
// dropped. The operations are thread-safe (each is one or two system calls on
// the folder's descriptor).
class Folder {
  public:
    virtual ~Folder() = default;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    Folder(Folder&&) = delete;
    Folder& operator=(Folder&&) = delete;

    // The folder `name` inside this one. ENOENT when missing (and not
    // `create`d), ELOOP when it is a symbolic link, ENOTDIR when it is
    // something else.
    [[nodiscard]] virtual std::expected<std::unique_ptr<Folder>, std::error_code> open_child(
        std::string_view name, bool create) const = 0;
    // A new file `name` (O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600): EEXIST when
    // anything at all is there already, a link included.
    [[nodiscard]] virtual std::expected<std::unique_ptr<OpenFile>, std::error_code> create_file(
        std::string_view name) const = 0;
    // The existing file `name`, read-write, without following a link (ELOOP)
    // and without blocking on a FIFO; the caller checks identity().
    [[nodiscard]] virtual std::expected<std::unique_ptr<OpenFile>, std::error_code> open_file(
        std::string_view name) const = 0;

    [[nodiscard]] virtual EntryKind kind_of(std::string_view name) const = 0;
    // Which mount the folder is reached through (Linux's mount id): a rename
    // works only within one, even between two mounts of one file system.
    // nullopt when the system does not say (then its device is the best guess).
    [[nodiscard]] virtual std::optional<std::uint64_t> mount() const = 0;
    [[nodiscard]] virtual std::optional<FileIdentity> identity_of(std::string_view name) const = 0;
    // The names directly inside, with their kinds ("." and ".." left out). A
    // folder that cannot be read gives none.
    [[nodiscard]] virtual std::vector<std::pair<std::string, EntryKind>> entries() const = 0;

    // Removes the name `name` (a file, a link or another non-folder; a link
    // goes itself, never what it points to).
    [[nodiscard]] virtual std::expected<void, std::error_code> remove(
        std::string_view name) const = 0;
    // Removes the folder `name` inside this one when it is empty (ENOTEMPTY
    // when anything is in it, ENOTDIR when it is not a folder, a link
    // included: nothing is followed).
    [[nodiscard]] virtual std::expected<void, std::error_code> remove_empty_folder(
        std::string_view name) const = 0;
    // Moves `from` in this folder to `to` in `destination` (another held
    // folder of the same Env, or this one), replacing what `to` names there,
    // in one step. EXDEV when the two lie on different file systems (or
    // mounts), or when `destination` belongs to another Env.
    [[nodiscard]] virtual std::expected<void, std::error_code> rename_into(
        std::string_view from, const Folder& destination, std::string_view to) const = 0;
    // Renames `from` to `to` inside this folder, replacing what `to` names.
    [[nodiscard]] std::expected<void, std::error_code> rename(std::string_view from,
                                                              std::string_view to) const {
        return rename_into(from, *this, to);
    }
    // Gives the folder exactly mode 0700: only its owner may list, enter or
    // change it (a folder of another user cannot be changed: EPERM).
    [[nodiscard]] virtual std::expected<void, std::error_code> make_private() const = 0;
    // Puts the folder's names on the disk (fsync of the folder).
    [[nodiscard]] virtual std::expected<void, std::error_code> flush() const = 0;
    // Puts everything written to the folder's file system on the disk (syncfs).
    [[nodiscard]] virtual std::expected<void, std::error_code> flush_file_system() const = 0;

  protected:
    Folder() = default;
};

}  // namespace zv
