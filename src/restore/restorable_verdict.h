#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv {

// What reading a backup file's container through to its end found.
enum class RestorableState {
    intact,       // every byte decoded and every check the format carries held
    damaged,      // the container cannot be read through: detail says why
    not_checked,  // nothing here can tell (detail: the format, or why it was left)
};

// A verdict and its short reason, as the problem banner and Local Files show
// it. A plain value; thread-compatible.
struct RestorableVerdict {
    RestorableState state = RestorableState::intact;
    // "gzip stream ends early" for damaged; "unknown format" for not_checked;
    // empty for intact.
    std::string detail;

    bool operator==(const RestorableVerdict&) const = default;
};

[[nodiscard]] RestorableVerdict intact_verdict();
[[nodiscard]] RestorableVerdict damaged_verdict(std::string reason);
[[nodiscard]] RestorableVerdict not_checked_verdict(std::string format);

// The stored form, kept in synced_files.archive_check: "intact",
// "damaged: {reason}" or "not checked: {detail}". Pure.
[[nodiscard]] std::string verdict_text(const RestorableVerdict& verdict);

// The reason of a stored "damaged: {reason}", nullopt for any other text. Pure.
[[nodiscard]] std::optional<std::string_view> damaged_reason(std::string_view stored);

}  // namespace zv
