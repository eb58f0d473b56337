#pragma once

#include <array>
#include <string_view>

namespace zv {

// One entry of the tray's menu; a separator has no id and no text.
struct TrayMenuEntry {
    std::string_view id;
    std::string_view text;
    bool enabled;
    bool separator;
};

namespace tray_entry {
inline constexpr std::string_view open = "open";
inline constexpr std::string_view status = "status";
inline constexpr std::string_view quit = "quit";
}  // namespace tray_entry

// The menu, in order. The status line is greyed; its text here is the one it
// starts with, and it then says what the agent does (TrayController::set_status).
inline constexpr std::array<TrayMenuEntry, 4> tray_menu_entries{{
    {tray_entry::open, "Open Sync Dashboard", true, false},
    {tray_entry::status, "Sync Agent \u2014 Idle", false, false},
    {"", "", true, true},
    {tray_entry::quit, "Quit", true, false},
}};

// The tooltip until the first background run replaces it.
inline constexpr std::string_view tray_initial_tooltip = "Zorvane Backup Manager \u2014 Sync Agent";

}  // namespace zv
