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

// What a failure line was about.
enum class FailureKind {
    version,  // "[sync] Download failed for version {id}: {error}"
    listing,  // "[sync] Error fetching backups for {server}: {error}"
    run,      // "[sync] {sign_in_expired_text}": what stopped the whole run
    other,    // any other line, taken whole
};

struct FailureCause {
    // The failure text with what belongs to one version taken out: the version
    // id, a download URL's id, the two hashes of a checksum mismatch. A listing
    // failure reads "Error fetching backups: {error}", what stopped the run
    // its text without "[sync] ".
    std::string cause;
    FailureKind kind = FailureKind::other;
    std::int64_t count = 0;
    // The file of the first failure of this cause ("" when it named none); for
    // a listing failure, the server's name.
    std::string example;

    bool operator==(const FailureCause&) const = default;
};

// The cause of one failure text (the part after "version {id}: "), without
// what belongs to one version. Pure.
[[nodiscard]] std::string cause_of(std::string_view error);

// The causes of `failures`, most frequent first; causes as frequent as each
// other keep the order in which they first appeared. Pure.
[[nodiscard]] std::vector<FailureCause> group_failures(const std::vector<RunFailure>& failures);

// "version", "listing", "run" or "other".
[[nodiscard]] std::string_view failure_kind_name(FailureKind kind);

}  // namespace zv
