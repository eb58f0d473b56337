#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace zv {

// What went wrong, as far as a user can do something about it: the kind is
// decided where the cause is known (the HTTP client, the disk step, the
// store), so that what groups failures or picks the hint for one reads the
// kind and never the wording of the text.
enum class FailureKind {
    other,           // none of the below
    address,         // the request's URL cannot be used (no scheme, no host, ...)
    connection,      // no answer came back: connect, TLS, I/O, redirects, time-out
    http_status,     // the server refused the request (a status outside 200-299)
    unauthorized,    // the server no longer accepts the sign-in (401)
    parse,           // the answer is not what the API sends (not JSON, a bad record, ...)
    body_cut_off,    // the answer's body broke off, or is shorter or longer than listed
    checksum,        // the content's SHA-256 is not the listed one
    disk_full,       // a disk step failed for want of space (ENOSPC, EDQUOT)
    no_access,       // a disk step was refused (EACCES, EPERM, EROFS)
    disk,            // a disk step (write, flush, rename, read) failed otherwise
    cannot_create,   // a folder or file below the sync folder cannot be made there
    record,          // the store could not record what was done
    not_configured,  // no server to talk to: nothing was ever set up
    disk_reserve,    // a download was not started: it would eat into the space kept free
};

// A failure: its kind and the exact line the user sees. The HTTP status of
// an http_status or unauthorized failure is carried beside it (0 otherwise).
// A folder below the sync folder that could not be made or opened carries
// the folder where that was refused (`folder`, a full path: the sync folder,
// or the folder that was to hold the missing one), which is where a person
// would mend it; "" for every other failure.
// A plain value; thread-compatible.
struct Failure {
    FailureKind kind = FailureKind::other;
    std::string text;
    int http_status = 0;
    std::string folder = {};

    bool operator==(const Failure&) const = default;
};

// The kind's name as stored and answered: "other", "address", "connection",
// "http_status", "unauthorized", "parse", "body_cut_off", "checksum",
// "disk_full", "no_access", "disk", "cannot_create", "record",
// "not_configured", "disk_reserve". Pure.
[[nodiscard]] std::string_view failure_kind_name(FailureKind kind);

// The kind of a name failure_kind_name gives; nullopt for any other text. Pure.
[[nodiscard]] std::optional<FailureKind> failure_kind_named(std::string_view name);

// The kind of a failed disk step whose system error is `error`: disk_full or
// no_access when the error says so, otherwise `otherwise` (disk for a write,
// flush or rename; cannot_create where a folder or file was being made). Pure.
[[nodiscard]] FailureKind disk_failure_kind(std::error_code error, FailureKind otherwise);

// Failure{disk_failure_kind(error, otherwise), prefix + error.message()}.
[[nodiscard]] Failure disk_failure(std::string_view prefix, std::error_code error,
                                   FailureKind otherwise);

}  // namespace zv
