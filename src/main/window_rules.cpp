/*
 * Decides how the window starts and whether closing hides it; both rules refuse to hide it without
 * a tray host.
 */
#include "main/window_rules.h"

#include <string_view>

#include "store/local_db.h"
#include "store/settings_table.h"

namespace zv {

StartView start_view(bool minimized_switch, bool close_to_tray, bool tray_host) {
    if (!minimized_switch) {
        return StartView::shown;
    }
    return close_to_tray && tray_host ? StartView::hidden : StartView::minimized;
}

bool hide_on_close(const std::string& db_path, bool tray_host) {
    if (!tray_host) {
        return false;
    }
    auto db = LocalDb::open(db_path);
    if (!db) {
        return false;
    }
    return read_flag_setting(*db, setting::close_to_tray);
}

// The search starts at 1 because argv[0] is by convention the program's name. An argument must
// match as a whole: "--x=1" does not match "--x".
bool has_switch(int argc, const char* const* argv, const char* switch_name) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == switch_name) {
            return true;
        }
    }
    return false;
}

}  // namespace zv
