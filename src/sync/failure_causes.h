#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/run_failures.h"

namespace zv {

// The failures of one run, grouped by cause, so that 68 versions failing for
// the same reason read as one line with a count instead of 68 lines.

// The failure that stops a run because the server refused its token; its
// line is "[sync] " and this text.
inline constexpr std::string_view sign_in_expired_text =
    "Sign-in expired \u2014 sign in again in Settings";

struct FailureCause {
    // The failure text with what belongs to one version taken out: the version
    // id, a download URL's id, the two hashes of a checksum mismatch. A listing
    // failure reads "Error fetching backups: {error}", a version whose row
    // could not be written "Could not record version: {error}", what stopped
    // the run its text without "[sync] ". Failures of kind connection or
    // body_cut_off are one cause per scope whatever their URL or byte counts,
    // and those of kind disk_reserve whatever file they name: the text is the
    // first one's.
    std::string cause;
    FailureScope scope = FailureScope::other;  // answered as "kind"
    std::int64_t count = 0;
    // The file of the first failure of this cause ("" when it named none); for
    // a listing failure, the server's name.
    std::string example;
    FailureKind failure_kind = FailureKind::other;  // answered as "cause_kind"
    // For a folder below the sync folder that could not be made or opened:
    // where that was refused (Failure::folder), so that the fix can name it;
    // failures of one kind refused in one folder are one cause, whichever
    // folder below it each was making. "" otherwise.
    std::string folder = {};

    bool operator==(const FailureCause&) const = default;
};

// The cause of one failure text (the part after "version {id}: "), without
// what belongs to one version. Pure.
[[nodiscard]] std::string cause_of(std::string_view error);

// The causes of `failures`, grouped by what they are about and their kind
// (never by reading their text), most frequent first; causes as frequent as
// each other keep the order in which they first appeared. Pure.
[[nodiscard]] std::vector<FailureCause> group_failures(const std::vector<FailureRow>& failures);

}  // namespace zv
