#include "sync/failure_causes.h"

#include <algorithm>
#include <cctype>

namespace zv {
namespace {

constexpr std::string_view line_prefix = "[sync] ";
constexpr std::string_view version_prefix = "[sync] Download failed for version ";
constexpr std::string_view listing_prefix = "[sync] Error fetching backups for ";
constexpr std::string_view checksum_mismatch = "Checksum mismatch";
constexpr std::string_view download_path = "/download/";
constexpr std::string_view elided = "\u2026";

bool is_digit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// "[sync] Download failed for version 12: text" -> error "text"; false when the
// line has another form.
bool split_version_line(std::string_view line, std::string_view& error) {
    if (!line.starts_with(version_prefix)) {
        return false;
    }
    const std::string_view rest = line.substr(version_prefix.size());
    std::size_t digits = 0;
    while (digits < rest.size() && is_digit(rest[digits])) {
        ++digits;
    }
    if (digits == 0 || rest.substr(digits, 2) != ": ") {
        return false;
    }
    error = rest.substr(digits + 2);
    return true;
}

// "[sync] Error fetching backups for srv: text" -> server "srv", error "text";
// false when the line has another form. A server name holding ": " splits
// early: the group then reads a little oddly, but nothing is lost.
bool split_listing_line(std::string_view line, std::string_view& server, std::string_view& error) {
    if (!line.starts_with(listing_prefix)) {
        return false;
    }
    const std::string_view rest = line.substr(listing_prefix.size());
    const std::size_t colon = rest.find(": ");
    if (colon == std::string_view::npos) {
        return false;
    }
    server = rest.substr(0, colon);
    error = rest.substr(colon + 2);
    return true;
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

std::vector<FailureCause> group_failures(const std::vector<RunFailure>& failures) {
    std::vector<FailureCause> causes;
    for (const RunFailure& failure : failures) {
        FailureCause next;
        std::string_view error;
        std::string_view server;
        if (split_version_line(failure.line, error)) {
            next.kind = FailureKind::version;
            next.cause = cause_of(error);
            next.example = failure.file_name;
        } else if (split_listing_line(failure.line, server, error)) {
            next.kind = FailureKind::listing;
            next.cause = "Error fetching backups: " + cause_of(error);
            next.example = std::string(server);
        } else if (failure.line.starts_with(line_prefix) &&
                   std::string_view(failure.line).substr(line_prefix.size()) ==
                       sign_in_expired_text) {
            next.kind = FailureKind::run;
            next.cause = std::string(sign_in_expired_text);
        } else {
            next.kind = FailureKind::other;
            next.cause = failure.line;
            next.example = failure.file_name;
        }
        const auto same = std::ranges::find_if(causes, [&](const FailureCause& known) {
            return known.kind == next.kind && known.cause == next.cause;
        });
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

std::string_view failure_kind_name(FailureKind kind) {
    switch (kind) {
        case FailureKind::version:
            return "version";
        case FailureKind::listing:
            return "listing";
        case FailureKind::run:
            return "run";
        case FailureKind::other:
            break;
    }
    return "other";
}

}  // namespace zv
