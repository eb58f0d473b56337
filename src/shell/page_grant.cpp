/*
 * Checks an operation by exact match against a window's list, and holds the one grant of window
 * main.
 */
#include "shell/page_grant.h"

#include <algorithm>
#include <array>

namespace zv {

std::expected<void, std::string> PageGrant::check(std::string_view operation) const {
    if (std::ranges::find(allowed, operation) != allowed.end()) {
        return {};
    }
    return std::unexpected("Not allowed: " + std::string(operation) + " is not granted to window " +
                           std::string(window_label));
}

const PageGrant& main_window_grant() {
    // Static because the grant keeps only a span over this array and is itself returned by
    // reference; an automatic array would leave that span dangling.
    static constexpr std::array<std::string_view, 5> allowed{
        page_operation::event_listen,         page_operation::event_unlisten,
        page_operation::dialog_message,       page_operation::dialog_confirm,
        page_operation::dialog_choose_folder,
    };
    static const PageGrant grant{.window_label = "main", .allowed = allowed};
    return grant;
}

}  // namespace zv
