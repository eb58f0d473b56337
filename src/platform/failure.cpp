/*
 * Translates failure kinds to and from their stored names, and system errors into failures. Both
 * name lookups walk one table, so a name that was written reads back as the same kind. A disk
 * error is first sorted by its code, then joined with the caller's prefix into the line the user
 * sees.
 */
#include "platform/failure.h"

#include <array>
#include <cerrno>
#include <utility>

namespace zv {

namespace {

// A new kind needs a row here: without one it is written as "other" and reads back as
// FailureKind::other. The views point at string literals, so a returned name stays valid.
constexpr std::array kind_names{
    std::pair{FailureKind::other, std::string_view{"other"}},
    std::pair{FailureKind::address, std::string_view{"address"}},
    std::pair{FailureKind::connection, std::string_view{"connection"}},
    std::pair{FailureKind::http_status, std::string_view{"http_status"}},
    std::pair{FailureKind::unauthorized, std::string_view{"unauthorized"}},
    std::pair{FailureKind::parse, std::string_view{"parse"}},
    std::pair{FailureKind::body_cut_off, std::string_view{"body_cut_off"}},
    std::pair{FailureKind::checksum, std::string_view{"checksum"}},
    std::pair{FailureKind::disk_full, std::string_view{"disk_full"}},
    std::pair{FailureKind::no_access, std::string_view{"no_access"}},
    std::pair{FailureKind::disk, std::string_view{"disk"}},
    std::pair{FailureKind::cannot_create, std::string_view{"cannot_create"}},
    std::pair{FailureKind::record, std::string_view{"record"}},
    std::pair{FailureKind::not_configured, std::string_view{"not_configured"}},
    std::pair{FailureKind::disk_reserve, std::string_view{"disk_reserve"}},
};

}  // namespace

std::string_view failure_kind_name(FailureKind kind) {
    for (const auto& [known, name] : kind_names) {
        if (known == kind) {
            return name;
        }
    }
    return "other";
}

std::optional<FailureKind> failure_kind_named(std::string_view name) {
    for (const auto& [kind, known] : kind_names) {
        if (known == name) {
            return kind;
        }
    }
    // Unknown text stays distinct from the name "other", which gives a kind.
    return std::nullopt;
}

FailureKind disk_failure_kind(std::error_code error, FailureKind otherwise) {
    // An error number has meaning only within its category; another library's code could equal
    // ENOSPC by chance.
    if (error.category() != std::generic_category() && error.category() != std::system_category()) {
        return otherwise;
    }
    // With `otherwise` as disk, EDQUOT gives disk_full, EROFS gives no_access and EIO stays disk.
    switch (error.value()) {
        case ENOSPC:
        case EDQUOT:
            return FailureKind::disk_full;
        case EACCES:
        case EPERM:
        case EROFS:
            return FailureKind::no_access;
        default:
            return otherwise;
    }
}

Failure disk_failure(std::string_view prefix, std::error_code error, FailureKind otherwise) {
    std::string text{prefix};
    text += error.message();
    // http_status and folder keep their defaults, 0 and ""; a caller that knows the refused folder
    // has to add it.
    return Failure{.kind = disk_failure_kind(error, otherwise), .text = std::move(text)};
}

}  // namespace zv
