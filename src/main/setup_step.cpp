/*
 * Builds the desktop's running parts in order of dependence: the tray, the scheduler, the loop and
 * last the status line. The loop and the status line use the scheduler by reference and the tray
 * by plain pointer, so both must stay alive as long as they do.
 */
#include "main/setup_step.h"

#include <QApplication>
#include <cstdio>
#include <string_view>

#include "shell/app_context.h"
#include "shell/app_icon_qt.h"

namespace zv {

std::expected<RunningDesktop, std::string> run_setup_step(MainWindow& window,
                                                          SyncCoordinator& coordinator,
                                                          Executor& loop_worker, EventSink& events,
                                                          QObject* gui_context) {
    auto tray =
        TrayController::build(app_icon(), {
                                              .open_window = [&window] { window.bring_forward(); },
                                              .quit = [] { QCoreApplication::exit(0); },
                                          });
    // Only a tray that cannot be built ends the setup; a desktop without a place to show it,
    // checked next, just gets a line on stderr.
    if (!tray) {
        return std::unexpected(tray.error());
    }
    if (!TrayController::host_available()) {
        const std::string_view program = application_context().product.package_name;
        std::fprintf(stderr,
                     "%.*s: no system tray on this desktop; running without the tray icon\n",
                     static_cast<int>(program.size()), program.data());
    }
    // Built in place, not assigned over empty members: clang's analyzer assumed an
    // empty scheduler might hold one and reported releasing its QPointer twice.
    RunningDesktop running{
        .tray = std::move(*tray),
        .scheduler = std::make_unique<QtLoopScheduler>(gui_context, loop_worker),
        .loop = nullptr,
        .status_line = nullptr,
    };
    // The scheduler lives on the heap, so the reference taken here stays good when `running` is
    // moved out to the caller.
    running.loop = std::make_unique<SyncLoop>(
        *running.scheduler, coordinator,
        [tray = running.tray.get()](const std::string& text) {
            tray->set_tooltip(QString::fromStdString(text));
        },
        events,
        [tray = running.tray.get()](const std::string& title, const std::string& body) {
            tray->show_message(QString::fromStdString(title), QString::fromStdString(body));
        });
    running.loop->start();
    running.status_line =
        std::make_unique<TrayStatusLine>(*running.scheduler, coordinator.environment().db_path,
                                         [tray = running.tray.get()](const std::string& text) {
                                             tray->set_status(QString::fromStdString(text));
                                         });
    // Asks for a first status text now; later refreshes come from the caller, on events or changed
    // settings.
    running.status_line->refresh();
    return running;
}

}  // namespace zv
