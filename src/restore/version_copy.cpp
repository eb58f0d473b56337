/*
 * Copies one recorded file so that the destination name changes only in the last step.
 * save_version_copy opens the source, checks the target name, then writes and hashes the bytes
 * piece by piece into a temporary file in the destination's own folder. Only after the flush, the
 * digest comparison and a last look at the stop request and the name does it rename that file.
 * NewFileGuard covers the time between creation and rename, so each early return there removes the
 * temporary file.
 */
#include "restore/version_copy.h"

#include <array>
#include <memory>
#include <random>
#include <vector>

#include "platform/readable_file.h"
#include "sync/expected_checksum.h"
#include "sync/sha256.h"

namespace zv {
namespace {

// 1,048,576 bytes: the buffer's size, and so also the most that is copied between two looks at the
// stop request or two progress calls.
constexpr std::size_t piece_bytes = 1U << 20U;

struct SplitPath {
    std::string folder;
    std::string name;
};

// Splits at the last slash: "/a/b.txt" gives "/a" and "b.txt", "/b.txt" gives "/" and "b.txt", and
// a bare "b.txt" gives "." and "b.txt". A path ending in a slash gives an empty name, which
// save_version_copy refuses.
SplitPath split(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return SplitPath{.folder = ".", .name = path};
    }
    return SplitPath{.folder = slash == 0 ? "/" : path.substr(0, slash),
                     .name = path.substr(slash + 1)};
}

// A name beside the destination that no listed file or earlier copy takes.
std::string temporary_name(const std::string& name) {
    std::random_device random;
    // Sixteen hex digits for the 64-bit value, plus the terminating zero that snprintf writes.
    std::array<char, 17> hex{};
    const std::uint64_t value = (static_cast<std::uint64_t>(random()) << 32U) | random();
    (void)std::snprintf(hex.data(), hex.size(), "%016llx", static_cast<unsigned long long>(value));
    return "." + name + "." + hex.data() + ".zorvane-copy";
}

// Serves both opening and reading the source. The link error gets its own words, since the
// system's text speaks of too many link levels even when a single link was refused.
Failure read_failure(const std::string& source, std::error_code error) {
    if (error == std::errc::too_many_symbolic_link_levels) {
        return Failure{.kind = FailureKind::disk,
                       .text = "Cannot read " + source + ": a symbolic link is in the way"};
    }
    return disk_failure("Cannot read " + source + ": ", error, FailureKind::disk);
}

// Removes the new file whatever happened, unless it was renamed.
class NewFileGuard {
  public:
    NewFileGuard(const Folder& folder, std::string name)
        : folder_(folder), name_(std::move(name)) {}
    ~NewFileGuard() {
        if (!kept_) {
            (void)folder_.remove(name_);
        }
    }
    NewFileGuard(const NewFileGuard&) = delete;
    NewFileGuard& operator=(const NewFileGuard&) = delete;
    void keep() { kept_ = true; }

  private:
    // Held by reference, so the folder must outlive the guard. In save_version_copy the guard is
    // declared after the folder and is therefore destroyed first.
    const Folder& folder_;
    std::string name_;
    bool kept_ = false;
};

}  // namespace

std::expected<std::string, Failure> save_version_copy(const VersionCopy& copy, const Env& system,
                                                      const std::stop_token& stop,
                                                      const CopyProgress& progress) {
    auto source = open_readable_below(copy.sync_folder, copy.source);
    if (!source) {
        return std::unexpected(read_failure(copy.source, source.error()));
    }
    const SplitPath target = split(copy.destination);
    if (target.name.empty() || target.name == "." || target.name == "..") {
        return std::unexpected(
            Failure{.kind = FailureKind::other,
                    .text = "Cannot save to " + copy.destination + ": choose a file name"});
    }
    auto folder = system.open_folder(target.folder, false);
    if (!folder) {
        return std::unexpected(disk_failure("Cannot save to " + target.folder + ": ",
                                            folder.error(), FailureKind::disk));
    }
    // Asked before anything is written, so a taken name fails without copying a byte. The folder
    // case comes first because overwrite must not let it through.
    const EntryKind existing = (*folder)->kind_of(target.name);
    if (existing == EntryKind::folder) {
        return std::unexpected(
            Failure{.kind = FailureKind::other,
                    .text = target.name + " in " + target.folder + " is a folder"});
    }
    if (existing != EntryKind::missing && !copy.overwrite) {
        return std::unexpected(
            Failure{.kind = FailureKind::other,
                    .text = target.name + " already exists in " + target.folder});
    }
    const std::string temporary = temporary_name(target.name);
    auto written = (*folder)->create_file(temporary);
    if (!written) {
        return std::unexpected(
            disk_failure("Cannot save the copy: ", written.error(), FailureKind::disk));
    }
    // Made only once create_file has succeeded: a guard set up earlier would, on a failed
    // creation, remove a file that this call did not make.
    NewFileGuard guard(**folder, temporary);

    Sha256 digest;
    std::vector<char> piece(piece_bytes);
    // Taken once and used as the loop's goal. With a size of 0 the loop is skipped, and the empty
    // file still goes through flush, checksum and rename.
    const std::uint64_t size = (*source)->size();
    std::uint64_t copied = 0;
    while (copied < size) {
        if (stop.stop_requested()) {
            return std::unexpected(
                Failure{.kind = FailureKind::other, .text = "The copy was cancelled"});
        }
        auto read = (*source)->read_at(copied, piece);
        if (!read) {
            return std::unexpected(read_failure(copy.source, read.error()));
        }
        // No bytes before the goal is reached means the source got shorter. Without this return,
        // copied would stand still and the loop would never end.
        if (*read == 0) {
            return std::unexpected(
                Failure{.kind = FailureKind::disk, .text = "The file changed while it was copied"});
        }
        const std::string_view bytes(piece.data(), *read);
        if (auto wrote = (*written)->write_all(bytes); !wrote) {
            return std::unexpected(
                disk_failure("Cannot save the copy: ", wrote.error(), FailureKind::disk));
        }
        // The digest covers exactly the bytes handed to write_all, in the same order, and a short
        // read adds only the part of the buffer it filled.
        digest.update(bytes);
        copied += *read;
        if (progress) {
            progress(copied);
        }
    }
    if (auto flushed = (*written)->flush(); !flushed) {
        return std::unexpected(
            disk_failure("Cannot save the copy: ", flushed.error(), FailureKind::disk));
    }
    // When the row's hash yields no expected checksum, the copy goes on without a comparison.
    if (const auto expected = ExpectedChecksum::from_file_hash(copy.file_hash)) {
        auto actual = digest.hex_digest();
        if (!actual) {
            return std::unexpected(Failure{.kind = FailureKind::other, .text = actual.error()});
        }
        if (!expected->matches(*actual)) {
            const std::string mismatch = expected->mismatch_text(*actual);
            // "Checksum mismatch: expected …" told as what it means for this copy.
            const std::string detail = mismatch.substr(mismatch.find("expected"));
            return std::unexpected(
                Failure{.kind = FailureKind::checksum,
                        .text = "The copy does not match the backup's checksum: " + detail});
        }
    }
    // Catches a stop that came during the last piece, the flush or the comparison, and one for an
    // empty source, which never enters the loop. After this point a stop no longer has an effect.
    if (stop.stop_requested()) {
        return std::unexpected(
            Failure{.kind = FailureKind::other, .text = "The copy was cancelled"});
    }
    if (!copy.overwrite && (*folder)->kind_of(target.name) != EntryKind::missing) {
        // Taken while the copy was written: still never replaced unasked.
        return std::unexpected(
            Failure{.kind = FailureKind::other,
                    .text = target.name + " already exists in " + target.folder});
    }
    if (auto renamed = (*folder)->rename(temporary, target.name); !renamed) {
        return std::unexpected(
            disk_failure("Cannot save the copy: ", renamed.error(), FailureKind::disk));
    }
    // The temporary name no longer exists, so the guard has nothing left to remove. The result of
    // the folder flush below is dropped because the copy already stands under its final name.
    guard.keep();
    (void)(*folder)->flush();
    return copy.destination;
}

}  // namespace zv
