/*
 * Turns one stored failure line back into a FailureRow by matching its text.
 * failure_row_of_old_line tells the form from the opening words, cuts the id or the server name
 * and the error out of the rest, and in most forms has kind_of_old_error pick the kind. A line
 * that opens like a known form but does not parse ends in the same fallback as an unknown one.
 */
#include "store/old_failure_lines.h"

#include <array>
#include <cctype>
#include <charconv>
#include <optional>
#include <string_view>
#include <utility>

namespace zv {
namespace {

constexpr std::string_view download_prefix = "[sync] Download failed for version ";
constexpr std::string_view record_prefix = "[sync] Could not record version ";
constexpr std::string_view listing_prefix = "[sync] Error fetching backups for ";
constexpr std::string_view sign_in_expired_line =
    "[sync] Sign-in expired \u2014 sign in again in Settings";

bool holds(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// "{digits}: {error}" -> the number and the error; nullopt for another form.
std::optional<std::pair<std::int64_t, std::string_view>> numbered(std::string_view rest) {
    std::size_t digits = 0;
    while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits])) != 0) {
        ++digits;
    }
    // digits is at most rest.size(), so substr cannot throw; at the very end it gives an empty
    // view, which fails the test. For "42: Read error: x" digits is 2 and the error starts at
    // index 4.
    if (digits == 0 || rest.substr(digits, 2) != ": ") {
        return std::nullopt;
    }
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + digits, id);
    // An id too large for 64 bits is all digits yet fails here, so its line ends as scope other.
    if (error != std::errc() || end != rest.data() + digits) {
        return std::nullopt;
    }
    return std::pair{id, rest.substr(digits + 2)};
}

bool is_http_status_text(std::string_view error) {
    // The size test guards the reads up to error[8]. "HTTP 503 x" fits; a bare "HTTP 503", 8
    // characters long, does not.
    return error.size() >= 9 && error.starts_with("HTTP ") &&
           std::isdigit(static_cast<unsigned char>(error[5])) != 0 &&
           std::isdigit(static_cast<unsigned char>(error[6])) != 0 &&
           std::isdigit(static_cast<unsigned char>(error[7])) != 0 && error[8] == ' ';
}

// The kind of an error text as the releases before kinds worded it.
FailureKind kind_of_old_error(std::string_view error) {
    // The first match wins, so the order matters. System texts are sought anywhere and come before
    // the prefixes: "Cannot create dir: /b: Permission denied" is no_access, not cannot_create. In
    // the same way "HTTP 401 " and the longer "Network error: " and "Parse error: " prefixes must
    // stay above their general cases.
    if (holds(error, "No space left on device") || holds(error, "Disk quota exceeded")) {
        return FailureKind::disk_full;
    }
    if (holds(error, "Permission denied") || holds(error, "Read-only file system") ||
        holds(error, "Operation not permitted")) {
        return FailureKind::no_access;
    }
    if (error.starts_with("Cannot create dir: ") || error.starts_with("Cannot create file: ")) {
        return FailureKind::cannot_create;
    }
    if (error.starts_with("Sign-in expired") || error.starts_with("HTTP 401 ")) {
        return FailureKind::unauthorized;
    }
    if (error.starts_with("Network error: builder error")) {
        return FailureKind::address;
    }
    if (error.starts_with("Network error: ")) {
        return FailureKind::connection;
    }
    if (error.starts_with("Checksum mismatch")) {
        return FailureKind::checksum;
    }
    if (error.starts_with("Download error: ") ||
        error.starts_with("Parse error: request or response body error")) {
        return FailureKind::body_cut_off;
    }
    if (error.starts_with("Parse error: ") || error.starts_with("Data parse error: ") ||
        error == "Empty response data") {
        return FailureKind::parse;
    }
    if (error.starts_with("Write error: ") || error.starts_with("Flush error: ") ||
        error.starts_with("Read error: ")) {
        return FailureKind::disk;
    }
    if (is_http_status_text(error)) {
        return FailureKind::http_status;
    }
    return FailureKind::other;
}

}  // namespace

FailureRow failure_row_of_old_line(std::string line, std::string file_name) {
    FailureRow row;
    const std::string_view text = line;
    if (text.starts_with(download_prefix)) {
        if (const auto found = numbered(text.substr(download_prefix.size()))) {
            row.scope = FailureScope::version;
            row.version_id = found->first;
            row.error = std::string(found->second);
            row.kind = kind_of_old_error(row.error);
        }
    } else if (text.starts_with(record_prefix)) {
        if (const auto found = numbered(text.substr(record_prefix.size()))) {
            row.scope = FailureScope::version;
            row.version_id = found->first;
            row.error = std::string(found->second);
            row.kind = FailureKind::record;
        }
    } else if (text.starts_with(listing_prefix)) {
        const std::string_view rest = text.substr(listing_prefix.size());
        // Only a colon followed by a space splits, so a subject such as "nas:8080" stays whole.
        if (const std::size_t colon = rest.find(": "); colon != std::string_view::npos) {
            row.scope = FailureScope::listing;
            row.subject = std::string(rest.substr(0, colon));
            row.error = std::string(rest.substr(colon + 2));
            row.kind = kind_of_old_error(row.error);
        }
    } else if (text == sign_in_expired_line) {
        row.scope = FailureScope::run;
        row.kind = FailureKind::unauthorized;
        row.error = std::string(text.substr(std::string_view("[sync] ").size()));
    }
    if (row.scope == FailureScope::other) {
        // The whole line is tested here: behind a leading "[sync] " no prefix test can match, only
        // the system texts.
        row.kind = kind_of_old_error(text);
        row.error = line;
    }
    // text is a view into line, so line may be moved only after the last read through text.
    row.line = std::move(line);
    row.file_name = std::move(file_name);
    return row;
}

}  // namespace zv
