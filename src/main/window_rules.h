#pragma once

#include <string>

namespace zv {

// How the window appears when the program starts.
enum class StartView {
    shown,      // centred and visible (the usual start)
    minimized,  // visible in the task bar, minimised
    hidden,     // only the tray icon: the window comes with Open Sync Dashboard
};

// --minimized starts minimised, or hidden when the window is kept in the tray
// on close and a tray host exists (there is then a way back to it); without
// the switch the window is shown.
[[nodiscard]] StartView start_view(bool minimized_switch, bool close_to_tray, bool tray_host);

// Whether closing the window hides it instead of ending the program: only when
// the user chose so (key close_to_tray) and a tray host exists, or the window
// could never be brought back. Opens the store at `db_path` (a store that
// cannot be opened reads as off, the usual behaviour). Blocks on the store.
[[nodiscard]] bool hide_on_close(const std::string& db_path, bool tray_host);

// Whether `switch_name` is among the program's arguments (argv[1..argc-1]).
[[nodiscard]] bool has_switch(int argc, const char* const* argv, const char* switch_name);

}  // namespace zv
