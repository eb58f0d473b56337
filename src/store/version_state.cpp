/*
 * Reduces a row's status and archive check to one VersionState, and gives each state its name. The
 * status is asked first, so a version marked missing stays missing even when an earlier archive
 * check found it intact.
 */
#include "store/version_state.h"

#include "store/file_status.h"

namespace zv {
namespace {

// The status retention gives a version whose file it removed.
constexpr std::string_view pruned_status = "pruned";

}  // namespace

VersionState version_state(std::string_view status,
                           const std::optional<std::string>& archive_check) {
    if (status == pruned_status) {
        return VersionState::removed;
    }
    if (status == file_status::missing) {
        return VersionState::missing;
    }
    if (status == file_status::damaged) {
        return VersionState::damaged;
    }
    if (!archive_check) {
        return VersionState::here;
    }
    // Only the prefix counts; the text after it may vary.
    if (archive_check->starts_with("damaged: ")) {
        return VersionState::damaged;
    }
    // Any other verdict gives here, which claims less than intact.
    return *archive_check == "intact" ? VersionState::intact : VersionState::here;
}

std::string_view version_state_name(VersionState state) {
    switch (state) {
        case VersionState::intact:
            return "intact";
        case VersionState::here:
            return "here";
        case VersionState::damaged:
            return "damaged";
        case VersionState::missing:
            return "missing";
        case VersionState::removed:
            return "removed";
    }
    // Reached only by a value that is none of the enumerators.
    return "here";
}

}  // namespace zv
