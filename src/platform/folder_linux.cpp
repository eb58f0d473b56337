/*
 * Serves folder operations from an open directory descriptor instead of a path, so once
 * open_linux_folder has resolved the path, renaming a folder above it does not lead later calls
 * elsewhere. Children are reached by name relative to that descriptor, and each opened child gets
 * a descriptor of its own. Operations that can fail return the errno value as a generic error
 * code, while queries answer with missing, nullopt or an empty list.
 */
#include "platform/folder_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "platform/file_identity_linux.h"
#include "platform/open_file_linux.h"

namespace zv {

namespace {

constexpr mode_t folder_mode = 0700;
constexpr mode_t file_mode = 0600;
// O_NOFOLLOW refuses a symbolic link at the child's name instead of following it, and O_CLOEXEC
// keeps the descriptor out of programs this process starts.
constexpr int child_folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::error_code error_of(int error) {
    return {error, std::generic_category()};
}

EntryKind kind_from_mode(mode_t mode) {
    if (S_ISREG(mode)) {
        return EntryKind::file;
    }
    if (S_ISDIR(mode)) {
        return EntryKind::folder;
    }
    if (S_ISLNK(mode)) {
        return EntryKind::link;
    }
    return EntryKind::other;
}

// A name component as a C string (names are short; a copy is cheap).
std::string z(std::string_view name) {
    return std::string(name);
}

// Each operation is one or two system calls on the folder's descriptor.
class LinuxFolder final : public Folder {
  public:
    // Takes ownership of a descriptor that must already be open; the destructor closes it without
    // a check.
    explicit LinuxFolder(int descriptor) : descriptor_(descriptor) {}
    ~LinuxFolder() override { ::close(descriptor_); }
    // A copy would close the same descriptor number twice, and the second close could hit an
    // unrelated file that had been given the number since.
    LinuxFolder(const LinuxFolder&) = delete;
    LinuxFolder& operator=(const LinuxFolder&) = delete;
    LinuxFolder(LinuxFolder&&) = delete;
    LinuxFolder& operator=(LinuxFolder&&) = delete;

    std::expected<std::unique_ptr<Folder>, std::error_code> open_child(std::string_view name,
                                                                       bool create) const override;
    std::expected<std::unique_ptr<OpenFile>, std::error_code> create_file(
        std::string_view name) const override;
    std::expected<std::unique_ptr<OpenFile>, std::error_code> open_file(
        std::string_view name) const override;
    EntryKind kind_of(std::string_view name) const override;
    std::optional<std::uint64_t> mount() const override;
    std::optional<FileIdentity> identity_of(std::string_view name) const override;
    std::vector<std::pair<std::string, EntryKind>> entries() const override;
    std::expected<void, std::error_code> remove(std::string_view name) const override;
    std::expected<void, std::error_code> remove_empty_folder(std::string_view name) const override;
    std::expected<void, std::error_code> rename_into(std::string_view from,
                                                     const Folder& destination,
                                                     std::string_view to) const override;
    std::expected<void, std::error_code> make_private() const override;
    std::expected<void, std::error_code> flush() const override;
    std::expected<void, std::error_code> flush_file_system() const override;

  private:
    const int descriptor_;
};

std::unique_ptr<Folder> held(int descriptor) {
    return std::make_unique<LinuxFolder>(descriptor);
}

}  // namespace

std::expected<std::unique_ptr<Folder>, std::error_code> open_linux_folder(const std::string& path,
                                                                          bool create) {
    // The recursion below gets here with an empty path: the parent of the relative path "a" is
    // empty and means the current folder.
    const std::string opened = path.empty() ? std::string(".") : path;
    // Links in the starting path are followed, since O_NOFOLLOW is absent here; only the steps
    // through open_child refuse them.
    const int descriptor = ::open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        return held(descriptor);
    }
    const int error = errno;
    // Creating folders can cure only a missing one; a permission error, for instance, is returned
    // as it is.
    if (error != ENOENT || !create) {
        return std::unexpected(error_of(error));
    }
    // Made one level at a time, each inside the folder above it, so that each
    // gets its mode exactly.
    std::filesystem::path whole{opened};
    // The first test ends the loop at "/", which has an empty filename and is its own parent.
    while (whole.has_relative_path() && whole.filename().empty()) {
        whole = whole.parent_path();  // "a/b/" names "a/b"
    }
    const std::string leaf = whole.filename().string();
    if (leaf.empty()) {
        return std::unexpected(error_of(ENOENT));
    }
    // With only "/a" present, "/a/b/c" recurses to "/a/b" and then to "/a", which opens; on the
    // way back open_child makes "b" in it and then "c" in "b".
    auto parent = open_linux_folder(whole.parent_path().string(), true);
    if (!parent) {
        return parent;
    }
    return (*parent)->open_child(leaf, true);
}

std::expected<std::unique_ptr<Folder>, std::error_code> LinuxFolder::open_child(
    std::string_view name, bool create) const {
    const std::string child = z(name);
    // Opening is tried before creating, so a folder that exists already keeps the mode it has.
    int descriptor = ::openat(descriptor_, child.c_str(), child_folder_flags);
    if (descriptor < 0 && errno == ENOENT && create) {
        if (::mkdirat(descriptor_, child.c_str(), folder_mode) == 0) {
            // With a umask of 0177, for example, mkdirat leaves 0600. The mode is set through the
            // descriptor, so it applies to the very folder that was opened. If this open fails,
            // the shared error path at the end reports it.
            descriptor = ::openat(descriptor_, child.c_str(), child_folder_flags);
            // The umask may have taken bits away; ours is exactly 0700.
            if (descriptor >= 0 && ::fchmod(descriptor, folder_mode) != 0) {
                // Saved first, because close may overwrite errno.
                const int error = errno;
                ::close(descriptor);
                return std::unexpected(error_of(error));
            }
        } else if (errno == EEXIST) {
            // Someone else created the name between the two calls. Their folder is opened as it
            // is, without a change of mode.
            descriptor = ::openat(descriptor_, child.c_str(), child_folder_flags);
        } else {
            return std::unexpected(error_of(errno));
        }
    }
    if (descriptor >= 0) {
        return held(descriptor);
    }
    const int error = errno;
    // kind_of does not follow links, so a link gives ELOOP even when it leads to a folder, and a
    // plain file gives ENOTDIR.
    if (error == ELOOP || error == ENOTDIR) {
        // Told apart by what the name is, not by which of the two the kernel chose.
        return std::unexpected(error_of(kind_of(name) == EntryKind::link ? ELOOP : ENOTDIR));
    }
    return std::unexpected(error_of(error));
}

std::expected<std::unique_ptr<OpenFile>, std::error_code> LinuxFolder::create_file(
    std::string_view name) const {
    const std::string file = z(name);
    // O_EXCL makes this fail with EEXIST when anything has the name, even a dangling link, so a
    // file that was there before is neither opened nor removed by the failure path below.
    const int descriptor = ::openat(descriptor_, file.c_str(),
                                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file_mode);
    if (descriptor < 0) {
        return std::unexpected(error_of(errno));
    }
    if (::fchmod(descriptor, file_mode) != 0) {
        const int error = errno;
        ::unlinkat(descriptor_, file.c_str(), 0);
        ::close(descriptor);
        return std::unexpected(error_of(error));
    }
    return linux_open_file(descriptor);
}

std::expected<std::unique_ptr<OpenFile>, std::error_code> LinuxFolder::open_file(
    std::string_view name) const {
    // O_NONBLOCK keeps the open from waiting on a special file and makes no difference for a
    // regular one. A folder fails with EISDIR because writing is asked for; other kinds are not
    // sorted out here, so the caller has to look at the opened file's identity.
    const std::string file = z(name);
    const int descriptor =
        ::openat(descriptor_, file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return std::unexpected(error_of(errno));
    }
    return linux_open_file(descriptor);
}

EntryKind LinuxFolder::kind_of(std::string_view name) const {
    struct stat info {};
    // Any failure counts as missing, not just ENOENT. The flag makes a link report itself and not
    // its target.
    if (::fstatat(descriptor_, z(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return EntryKind::missing;
    }
    return kind_from_mode(info.st_mode);
}

std::optional<std::uint64_t> LinuxFolder::mount() const {
    struct statx info {};
    // AT_EMPTY_PATH asks about the descriptor itself. The call can succeed on a kernel that does
    // not know the mount id, so the returned mask has to be checked before the field is used.
    if (::statx(descriptor_, "", AT_EMPTY_PATH, STATX_MNT_ID, &info) != 0 ||
        (info.stx_mask & STATX_MNT_ID) == 0) {
        return std::nullopt;
    }
    return info.stx_mnt_id;
}

std::optional<FileIdentity> LinuxFolder::identity_of(std::string_view name) const {
    struct stat info {};
    // For a link this is the identity of the link itself, so it does not match the file the link
    // leads to.
    if (::fstatat(descriptor_, z(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return identity_from_stat(info);
}

// Opening "." anew, unlike dup, gives a separate read position, so each call lists from the start.
// A folder that cannot be opened gives an empty list.
std::vector<std::pair<std::string, EntryKind>> LinuxFolder::entries() const {
    std::vector<std::pair<std::string, EntryKind>> found;
    // fdopendir takes the descriptor over, so it gets its own.
    const int listing = ::openat(descriptor_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        return found;
    }
    DIR* folder = ::fdopendir(listing);
    if (folder == nullptr) {
        ::close(listing);
        return found;
    }
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        // The name is copied because the next readdir may overwrite the entry. The kind is looked
        // up per name since some file systems leave the entry's own type unknown; a name removed
        // meanwhile is listed as missing.
        found.emplace_back(std::string(name), kind_of(name));
    }
    ::closedir(folder);
    return found;
}

std::expected<void, std::error_code> LinuxFolder::remove(std::string_view name) const {
    // Without AT_REMOVEDIR a folder is refused, and a link is removed itself while its target
    // stays.
    if (::unlinkat(descriptor_, z(name).c_str(), 0) != 0) {
        return std::unexpected(error_of(errno));
    }
    return {};
}

std::expected<void, std::error_code> LinuxFolder::remove_empty_folder(std::string_view name) const {
    // The kernel refuses a folder that still has entries, so nothing is deleted recursively.
    if (::unlinkat(descriptor_, z(name).c_str(), AT_REMOVEDIR) != 0) {
        return std::unexpected(error_of(errno));
    }
    return {};
}

std::expected<void, std::error_code> LinuxFolder::rename_into(std::string_view from,
                                                              const Folder& destination,
                                                              std::string_view to) const {
    // The destination's descriptor is needed, and only this class has one. Any other Folder gets
    // EXDEV, the code the kernel also gives for a rename across file systems, so callers can treat
    // both alike.
    const auto* linux_destination = dynamic_cast<const LinuxFolder*>(&destination);
    if (linux_destination == nullptr) {
        return std::unexpected(error_of(EXDEV));  // no name of ours leads there
    }
    // A file already at the new name is replaced in one atomic step.
    if (::renameat(descriptor_, z(from).c_str(), linux_destination->descriptor_, z(to).c_str()) !=
        0) {
        return std::unexpected(error_of(errno));
    }
    return {};
}

// Meant for folders that existed before, whose mode open_child leaves alone.
std::expected<void, std::error_code> LinuxFolder::make_private() const {
    if (::fchmod(descriptor_, folder_mode) != 0) {
        return std::unexpected(error_of(errno));
    }
    return {};
}

std::expected<void, std::error_code> LinuxFolder::flush() const {
    // On a folder, fsync makes created, renamed and removed names durable; the contents of the
    // files need their own flush.
    if (::fsync(descriptor_) != 0) {
        return std::unexpected(error_of(errno));
    }
    return {};
}

std::expected<void, std::error_code> LinuxFolder::flush_file_system() const {
    // Covers the whole file system that holds this folder, including files written by other
    // processes, so it can take far longer than flush.
    if (::syncfs(descriptor_) != 0) {
        return std::unexpected(error_of(errno));
    }
    return {};
}

}  // namespace zv
