#pragma once

#include <QObject>
#include <expected>
#include <memory>
#include <string>

#include "commands/executor.h"
#include "main/qt_loop_scheduler.h"
#include "main/sync_loop.h"
#include "main/tray_status_line.h"
#include "shell/event_sink.h"
#include "shell/main_window.h"
#include "sync/sync_coordinator.h"
#include "tray/tray_controller.h"

namespace zv {

// What the setup step leaves running; it lives until the process ends.
struct RunningDesktop {
    std::unique_ptr<TrayController> tray;
    std::unique_ptr<QtLoopScheduler> scheduler;
    std::unique_ptr<SyncLoop> loop;
    // The tray menu's status line; the caller hands it the page's events.
    std::unique_ptr<TrayStatusLine> status_line;
};

// The setup step, run once the window exists and before the event loop
// delivers anything: builds the tray (left click and "Open Sync Dashboard"
// bring `window` forward, "Quit" ends the event loop with 0), says once on
// standard error when the desktop has no tray host (the program runs on
// without the icon), then starts the background loop (its notifications go
// through the tray icon's message) on `loop_worker`, and the tray's status line
// (shown from the store's state at once), with
// its GUI steps on `gui_context`'s thread. Failure texts: the tray's (the
// caller stops with "Failed to setup app: " and the text). GUI thread; all
// references must outlive what is returned.
[[nodiscard]] std::expected<RunningDesktop, std::string> run_setup_step(
    MainWindow& window, SyncCoordinator& coordinator, Executor& loop_worker, EventSink& events,
    QObject* gui_context);

}  // namespace zv
