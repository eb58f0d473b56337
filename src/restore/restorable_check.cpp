/*
 * Opens one backup file, picks the check that suits its first bytes, and turns failures to open or
 * read it into a readable text. A failure means that nothing was learnt about the file, while
 * damage is reported inside a verdict.
 */
#include "restore/restorable_check.h"

#include <array>
#include <cerrno>

#include "platform/readable_file.h"
#include "restore/sqlite_file_check.h"

namespace zv {

std::expected<RestorableVerdict, Failure> check_restorable_file(const std::string& sync_folder,
                                                                const std::string& path,
                                                                const UnpackLimits& limits,
                                                                const std::stop_token& stop) {
    auto file = open_readable_below(sync_folder, path);
    if (!file) {
        const std::error_code error = file.error();
        const std::string prefix = "Cannot check " + path + ": ";
        // These three codes get wording of their own; any other error keeps the system's text
        // through disk_failure.
        if (error.value() == EXDEV) {
            return std::unexpected(Failure{.kind = FailureKind::other,
                                           .text = prefix + "it is not in the sync folder"});
        }
        if (error.value() == ELOOP) {
            return std::unexpected(Failure{.kind = FailureKind::other,
                                           .text = prefix + "a symbolic link is in the way"});
        }
        if (error.value() == EINVAL) {
            return std::unexpected(
                Failure{.kind = FailureKind::other, .text = prefix + "it is not a plain file"});
        }
        return std::unexpected(disk_failure(prefix, error, FailureKind::disk));
    }
    std::array<char, sqlite_file_magic.size()> magic{};
    const auto got = (*file)->read_at(0, magic);
    if (!got) {
        return std::unexpected(
            disk_failure("Cannot check " + path + ": ", got.error(), FailureKind::disk));
    }
    // The count is compared too, so a file shorter than the magic, even an empty one, goes to
    // check_container.
    const bool sqlite =
        *got == magic.size() && std::string_view(magic.data(), magic.size()) == sqlite_file_magic;
    RestorableVerdict verdict =
        sqlite ? check_sqlite_file(**file, stop) : check_container(**file, limits, stop);
    // Asked after the check because a stopped one still returns a verdict, which may be wrong. A
    // stop that comes just as the check finishes drops a good verdict as well, which costs only a
    // repeat.
    if (stop.stop_requested()) {
        return std::unexpected(
            Failure{.kind = FailureKind::other, .text = std::string(check_stopped_text)});
    }
    return verdict;
}

}  // namespace zv
