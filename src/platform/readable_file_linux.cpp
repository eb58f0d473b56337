/*
 * Opens a file below a chosen folder by walking down one component at a time, each relative to the
 * descriptor of the folder before it. The path is first checked as text and split, then the folder
 * is resolved once and the walk begins there. Because each step starts from an open descriptor and
 * refuses links, renaming or swapping a folder already passed cannot redirect it. The last
 * descriptor, the size seen at opening and the link-free path end up in the returned object.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "platform/readable_file.h"

namespace zv {
namespace {

std::unexpected<std::error_code> failed(int error) {
    return std::unexpected(std::error_code(error, std::generic_category()));
}

// Sole owner of a descriptor, with -1 for none, so that each early return in the walk closes what
// it had opened.
class Descriptor {
  public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        // The old descriptor moves into `other` and is closed when that one is destroyed.
        std::swap(descriptor_, other.descriptor_);
        return *this;
    }
    [[nodiscard]] int get() const { return descriptor_; }
    [[nodiscard]] int release() { return std::exchange(descriptor_, -1); }

  private:
    int descriptor_ = -1;
};

class LinuxReadableFile final : public ReadableFile {
  public:
    LinuxReadableFile(int descriptor, std::uint64_t size, std::string path)
        : descriptor_(descriptor), size_(size), path_(std::move(path)) {}

    std::expected<std::size_t, std::error_code> read_at(std::uint64_t offset,
                                                        std::span<char> buffer) const override {
        for (;;) {
            const ssize_t got = ::pread(descriptor_.get(), buffer.data(), buffer.size(),
                                        static_cast<off_t>(offset));
            if (got >= 0) {
                return static_cast<std::size_t>(got);
            }
            if (errno != EINTR) {
                return failed(errno);
            }
        }
    }
    std::uint64_t size() const override { return size_; }
    const std::string& path_without_links() const override { return path_; }

  private:
    // Closes the file together with this object.
    Descriptor descriptor_;
    std::uint64_t size_;
    std::string path_;
};

// The components of `relative` ("a/b/c"), empty ones left out; "." or ".."
// cannot name a place below the folder and fail.
std::expected<std::vector<std::string>, std::error_code> components_of(std::string_view relative) {
    std::vector<std::string> parts;
    while (!relative.empty()) {
        const std::size_t end = relative.find('/');
        const std::string_view part = relative.substr(0, end);
        // Refused as text, since O_NOFOLLOW does not stop \"..\" from climbing out of the folder.
        if (part == "." || part == "..") {
            return failed(EXDEV);
        }
        if (!part.empty()) {
            parts.emplace_back(part);
        }
        relative = end == std::string_view::npos ? std::string_view{} : relative.substr(end + 1);
    }
    // A path that names only the folder itself, such as \"/a/b//\" for \"/a/b\", has no file to
    // open.
    if (parts.empty()) {
        return failed(EXDEV);
    }
    return parts;
}

std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

}  // namespace

std::expected<std::unique_ptr<ReadableFile>, std::error_code> open_readable_below(
    const std::string& folder, const std::string& path) {
    const std::string root = without_trailing_slashes(folder);
    // A shared prefix is not enough: for root \"/a/b\", the path \"/a/bc/d\" matches 4 characters
    // but has 'c' where a slash must follow. Root \"/\" already ends in its slash and skips that
    // test.
    if (root.empty() || path.size() <= root.size() || path.compare(0, root.size(), root) != 0 ||
        (root != "/" && path[root.size()] != '/')) {
        return failed(EXDEV);
    }
    auto parts = components_of(std::string_view(path).substr(root.size()));
    if (!parts) {
        return std::unexpected(parts.error());
    }
    // The chosen folder may itself be a link (to another disk): it is
    // resolved once, and the path handed on is the resolved one.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(root.c_str(), nullptr),
                                                               &std::free);
    if (!resolved) {
        return failed(errno);
    }
    Descriptor current(::open(resolved.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (current.get() < 0) {
        return failed(errno);
    }
    // Grows in step with the descriptors, so it names what was actually opened.
    std::string linkless = resolved.get();
    for (std::size_t i = 0; i < parts->size(); ++i) {
        const bool last = i + 1 == parts->size();
        // Components before the last must be folders. The last is opened without that demand, and
        // its type is checked after the loop.
        const int flags = last ? O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC
                               : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        Descriptor next(::openat(current.get(), (*parts)[i].c_str(), flags));
        if (next.get() < 0) {
            // O_DIRECTORY | O_NOFOLLOW on a link gives ENOTDIR: tell it as a link.
            const int error = errno;
            struct stat info {};
            if (::fstatat(current.get(), (*parts)[i].c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(info.st_mode)) {
                return failed(ELOOP);
            }
            return failed(error);
        }
        if (linkless.back() != '/') {
            linkless.push_back('/');
        }
        linkless.append((*parts)[i]);
        // The folder just left passes to `next` and is closed at the end of this round, so at most
        // two descriptors are held at once.
        current = std::move(next);
    }
    struct stat info {};
    // Asks the open descriptor rather than the path, so type and size belong to the very file that
    // will be read.
    if (::fstat(current.get(), &info) != 0) {
        return failed(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return failed(EINVAL);
    }
    // Opened without blocking so that a FIFO could not hold the open; reads
    // of a plain file never block on that flag anyway.
    return std::make_unique<LinuxReadableFile>(
        current.release(), static_cast<std::uint64_t>(info.st_size), std::move(linkless));
}

}  // namespace zv
