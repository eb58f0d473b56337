#pragma once

#include <cstdint>
#include <expected>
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
// Modes: a folder or file made here gets exactly 0700 / 0600 whatever the
// process's umask; one that already exists keeps its mode.
// Failures are the system's error codes (std::generic_category); ELOOP means
// that the name is a symbolic link. Move-only; closes the folder when dropped.
// The operations are thread-safe (each is one or two system calls on the
// folder's descriptor).
class Folder {
  public:
    // Opens the folder at `path` (the current folder for an empty one),
    // following links in it: this is how a folder the user chose is resolved.
    // With `create`, folders that are missing along the path are made (0700).
    [[nodiscard]] static std::expected<Folder, std::error_code> open_path(const std::string& path,
                                                                          bool create);

    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    // The folder `name` inside this one. ENOENT when missing (and not
    // `create`d), ELOOP when it is a symbolic link, ENOTDIR when it is
    // something else.
    [[nodiscard]] std::expected<Folder, std::error_code> open_child(std::string_view name,
                                                                    bool create) const;
    // A new file `name` (O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600): EEXIST when
    // anything at all is there already, a link included.
    [[nodiscard]] std::expected<OpenFile, std::error_code> create_file(std::string_view name) const;
    // The existing file `name`, read-write, without following a link (ELOOP)
    // and without blocking on a FIFO; the caller checks identity().
    [[nodiscard]] std::expected<OpenFile, std::error_code> open_file(std::string_view name) const;

    [[nodiscard]] EntryKind kind_of(std::string_view name) const;
    // Which mount the folder is reached through (Linux's mount id): a rename
    // works only within one, even between two mounts of one file system.
    // nullopt when the system does not say (then its device is the best guess).
    [[nodiscard]] std::optional<std::uint64_t> mount() const;
    [[nodiscard]] std::optional<FileIdentity> identity_of(std::string_view name) const;
    // The names directly inside, with their kinds ("." and ".." left out). A
    // folder that cannot be read gives none.
    [[nodiscard]] std::vector<std::pair<std::string, EntryKind>> entries() const;

    // Removes the name `name` (a file, a link or another non-folder; a link
    // goes itself, never what it points to).
    [[nodiscard]] std::expected<void, std::error_code> remove(std::string_view name) const;
    // Renames `from` to `to` inside this folder, replacing what `to` names.
    [[nodiscard]] std::expected<void, std::error_code> rename(std::string_view from,
                                                              std::string_view to) const;
    // Moves `from` in this folder to `to` in `destination` (another held
    // folder, or this one), replacing what `to` names there, in one step.
    // EXDEV when the two lie on different file systems (or mounts).
    [[nodiscard]] std::expected<void, std::error_code> rename_into(std::string_view from,
                                                                   const Folder& destination,
                                                                   std::string_view to) const;
    // Gives the folder exactly mode 0700: only its owner may list, enter or
    // change it (a folder of another user cannot be changed: EPERM).
    [[nodiscard]] std::expected<void, std::error_code> make_private() const;
    // Puts the folder's names on the disk (fsync of the folder).
    [[nodiscard]] std::expected<void, std::error_code> flush() const;
    // Puts everything written to the folder's file system on the disk (syncfs).
    [[nodiscard]] std::expected<void, std::error_code> flush_file_system() const;

  private:
    explicit Folder(int descriptor) : descriptor_(descriptor) {}

    int descriptor_ = -1;
};

}  // namespace zv
