/*
 * Builds verdicts and converts them to the text kept in the database. verdict_text writes the
 * prefix that damaged_reason later looks for, so the two must go on sharing it.
 */
#include "restore/restorable_verdict.h"

#include <utility>

namespace zv {
namespace {

constexpr std::string_view intact_text = "intact";
// Rows already stored keep their text: with another prefix here, damaged_reason would no longer
// recognise them.
constexpr std::string_view damaged_prefix = "damaged: ";
constexpr std::string_view not_checked_prefix = "not checked: ";

}  // namespace

RestorableVerdict intact_verdict() {
    return RestorableVerdict{RestorableState::intact, {}};
}

RestorableVerdict damaged_verdict(std::string reason) {
    return RestorableVerdict{RestorableState::damaged, std::move(reason)};
}

RestorableVerdict not_checked_verdict(std::string format) {
    return RestorableVerdict{RestorableState::not_checked, std::move(format)};
}

std::string verdict_text(const RestorableVerdict& verdict) {
    switch (verdict.state) {
        case RestorableState::damaged:
            return std::string(damaged_prefix) + verdict.detail;
        case RestorableState::not_checked:
            return std::string(not_checked_prefix) + verdict.detail;
        case RestorableState::intact:
            break;
    }
    return std::string(intact_text);
}

std::optional<std::string_view> damaged_reason(std::string_view stored) {
    if (!stored.starts_with(damaged_prefix)) {
        return std::nullopt;
    }
    // The result points into `stored` and is valid only as long as that text is.
    return stored.substr(damaged_prefix.size());
}

}  // namespace zv
