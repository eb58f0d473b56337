#include "sync/failure_causes.h"

#include <algorithm>
#include <cctype>

namespace zv {
namespace {

constexpr std::string_view checksum_mismatch = "Checksum mismatch";
constexpr std::string_view download_path = "/download/";
constexpr std::string_view elided = "\u2026";

bool is_digit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// What one failure reads as a cause, and the file or server it names.
FailureCause cause_of_row(const FailureRow& failure) {
    FailureCause next;
    next.scope = failure.scope;
    next.failure_kind = failure.kind;
    switch (failure.scope) {
        case FailureScope::version:
            if (failure.kind == FailureKind::checksum) {
                next.cause = std::string(checksum_mismatch);
            } else if (failure.kind == FailureKind::record) {
                next.cause = "Could not record version: " + failure.error;
            } else {
                next.cause = cause_of(failure.error);
            }
            next.example = failure.file_name;
            next.folder = failure.subject;
            break;
        case FailureScope::listing:
            next.cause = "Error fetching backups: " + cause_of(failure.error);
            next.example = failure.subject;
            break;
        case FailureScope::run:
            next.cause = failure.error;
            break;
        case FailureScope::other:
            next.cause = failure.line;
            next.example = failure.file_name;
            break;
    }
    return next;
}

// Kinds whose failures are one cause whatever their texts say: failed
// connections differ only by the address each request went to, bodies cut
// off by the byte counts of each version, versions refused for the space kept
// free by their files' names and sizes.
bool one_cause_per_kind(FailureKind kind) {
    return kind == FailureKind::connection || kind == FailureKind::body_cut_off ||
           kind == FailureKind::disk_reserve;
}

// Whether two causes are one: the same scope and kind, and the same text
// except for the kinds above, and folders refused in one folder, which
// differ only by the folder each was making.
bool same_cause(const FailureCause& a, const FailureCause& b) {
    if (a.scope != b.scope || a.failure_kind != b.failure_kind) {
        return false;
    }
    if (!a.folder.empty() || !b.folder.empty()) {
        return a.folder == b.folder;
    }
    return (one_cause_per_kind(a.failure_kind) && a.scope != FailureScope::other) ||
           a.cause == b.cause;
}

}  // namespace

std::string cause_of(std::string_view error) {
    // The two hashes differ for every version; what failed does not.
    if (error.starts_with(checksum_mismatch)) {
        return std::string(checksum_mismatch);
    }
    // A download URL ends in the version's id: ".../download/123" -> ".../download/…".
    std::string cause;
    cause.reserve(error.size());
    std::size_t at = 0;
    for (std::size_t found = error.find(download_path); found != std::string_view::npos;
         found = error.find(download_path, at)) {
        const std::size_t id_start = found + download_path.size();
        std::size_t id_end = id_start;
        while (id_end < error.size() && is_digit(error[id_end])) {
            ++id_end;
        }
        cause.append(error.substr(at, id_start - at));
        if (id_end > id_start) {
            cause.append(elided);
        }
        at = id_end;
    }
    cause.append(error.substr(at));
    return cause;
}

std::vector<FailureCause> group_failures(const std::vector<FailureRow>& failures) {
    std::vector<FailureCause> causes;
    for (const FailureRow& failure : failures) {
        FailureCause next = cause_of_row(failure);
        const auto same = std::ranges::find_if(
            causes, [&](const FailureCause& known) { return same_cause(known, next); });
        if (same != causes.end()) {
            ++same->count;
            if (same->example.empty()) {
                same->example = std::move(next.example);
            }
            continue;
        }
        next.count = 1;
        causes.push_back(std::move(next));
    }
    std::ranges::stable_sort(
        causes, [](const FailureCause& a, const FailureCause& b) { return a.count > b.count; });
    return causes;
}

}  // namespace zv
