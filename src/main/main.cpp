// zorvane-backup-desktop: the desktop program. One window showing the embedded
// page, the tray icon, and the background sync loop, around the GUI-free core.
// Its one switch, --minimized, starts it minimised (or in the tray); the
// autostart entry passes it.

#include <QApplication>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "commands/dispatcher.h"
#include "commands/executor.h"
#include "main/setup_step.h"
#include "main/window_rules.h"
#include "platform/autostart.h"
#include "platform/folder_opener.h"
#include "platform/known_folders.h"
#include "restore/background_archive_check.h"
#include "shell/app_context.h"
#include "shell/app_icon_qt.h"
#include "shell/app_page.h"
#include "shell/asset_scheme.h"
#include "shell/embedded_assets.h"
#include "shell/main_window.h"
#include "shell/message_box_dialogs.h"
#include "shell/page_bridge.h"
#include "shell/page_event_channel.h"
#include "shell/page_grant.h"
#include "shell/page_services.h"
#include "shell/qt_text.h"
#include "shell/single_instance.h"
#include "shell/sync_progress_events.h"
#include "store/search_index.h"
#include "store/store_paths.h"
#include "sync/sync_coordinator.h"
#include "sync/sync_run.h"
#include "tray/tray_controller.h"

namespace {

using zv::qt_text;

// Command tasks that may run at once (server calls, runs that join, folders).
constexpr std::size_t command_threads = 4;

[[noreturn]] void stop_at_once(int code) {
    std::fflush(nullptr);
    // Nothing is saved or waited for at the end: a command or a sync run still
    // working is abandoned (downloads land under their final names only once
    // complete, and the store keeps its journal). Leaving through exit() would
    // destroy the thread pools, which join their workers, and wait for them.
    std::_Exit(code);
}

// While the window shell starts, a fatal error of Qt (no display, no platform
// plugin) ends the program with its own message. Qt's text is printed first.
void fatal_start_handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "error while running application\n");
        stop_at_once(EXIT_FAILURE);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // 1. The application context.
    const zv::ApplicationContext& context = zv::application_context();
    zv::register_asset_scheme();

    // 2. The command dispatcher and the page services, and the runs' progress
    // reports (every run of the process goes through the one coordinator).
    // The event channel is a plain QObject until the application exists.
    zv::PageEventChannel events;
    zv::SyncProgressEvents progress_events(events);
    zv::SyncEnvironment sync_environment = zv::system_sync_environment();
    sync_environment.progress = progress_events.sink();
    // The background check of each new download's container, once it runs (below).
    std::atomic<zv::BackgroundArchiveCheck*> archive_checker{nullptr};
    sync_environment.recorded = [&archive_checker] {
        if (zv::BackgroundArchiveCheck* checker = archive_checker.load()) {
            checker->wake();
        }
    };
    const std::string default_sync_path = sync_environment.default_sync_path;
    zv::SyncCoordinator coordinator(std::move(sync_environment));
    const auto folder_opener = zv::make_system_folder_opener();
    const auto command_pool = zv::make_thread_pool_executor(command_threads);
    const auto loop_worker = zv::make_thread_pool_executor(1);
    // The background loop once the setup step has started it; GUI thread only.
    // Saved settings and settings changed at once reach it there.
    zv::SyncLoop* background_loop = nullptr;
    // The tray's status line, likewise; a pause or resume reaches it there.
    zv::TrayStatusLine* status_line = nullptr;
    zv::Dispatcher dispatcher(zv::CommandServices{
        .folders = zv::system_known_folders(),
        .sync = coordinator,
        .folder_opener = *folder_opener,
        .executor = *command_pool,
        .http = {},
        // Saved settings may hold a new interval: the loop's wait starts over with it.
        .config_saved =
            [&background_loop] {
                QCoreApplication* gui = QCoreApplication::instance();
                if (gui == nullptr) {
                    return;  // a save before the window shell exists: the loop has not begun
                }
                QMetaObject::invokeMethod(gui, [&background_loop] {
                    if (background_loop != nullptr) {
                        background_loop->interval_changed();
                    }
                });
            },
        .setting_changed =
            [&background_loop, &status_line](std::string_view /*key*/) {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [&background_loop, &status_line] {
                        if (background_loop != nullptr) {
                            background_loop->refresh_tooltip();
                        }
                        if (status_line != nullptr) {
                            status_line->refresh();
                        }
                    },
                    Qt::QueuedConnection);
            },
    });
    const bool minimized = zv::has_switch(argc, argv, zv::minimized_switch);
    const std::string store_path = zv::db_path();

    // 3. The window shell: the application object and its event loop.
    qInstallMessageHandler(fatal_start_handler);
    // The web engine's start-up report is not the program's to print.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    // The web view hands each frame of the page to Qt Quick. Its default
    // (OpenGL) path composes the whole window again for every frame, however
    // little changed: without a graphics card (a virtual machine, a remote
    // session) that is about 30 ms of processor time for each step of the
    // status lamp's pulse. The software renderer copies only the part that
    // changed. QT_QUICK_BACKEND still chooses another one.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(qt_text(context.product.name));
    QApplication::setApplicationVersion(qt_text(context.product.version));
    QApplication::setDesktopFileName(qt_text(context.product.identifier));
    const QIcon icon = zv::app_icon();
    QApplication::setWindowIcon(icon);

    // One agent per user and data folder: a second start brings the first
    // one's window forward and ends here, before it builds a window.
    zv::MainWindow* forward_target = nullptr;
    auto instance = zv::SingleInstance::claim(store_path, [&forward_target] {
        if (forward_target != nullptr) {
            forward_target->bring_forward();
        }
    });
    for (const std::string& note : instance.notes) {
        std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(context.product.package_name.size()),
                     context.product.package_name.data(), note.c_str());
    }
    if (instance.role == zv::SingleInstance::Role::forwarded) {
        stop_at_once(EXIT_SUCCESS);
    }

    // A large store opened for the first time since the search index came is
    // given the index empty (store/search_index.h); it is filled here, in
    // steps, while searches read the rows themselves.
    const std::jthread search_index_filler(
        [store_path](const std::stop_token& stop) { zv::fill_search_index(store_path, stop); });
    // Whether each downloaded backup could be restored: checked at idle
    // priority from now on, the rows an earlier start left unchecked first.
    // The page hears of each group of results written.
    zv::BackgroundArchiveCheck archive_check(zv::BackgroundArchiveCheck::Options{
        .db_path = store_path,
        .default_sync_path = default_sync_path,
        .system = &zv::system_env(),
        .limits = {},
        .checked =
            [&events](std::int64_t written) {
                nlohmann::ordered_json payload = nlohmann::ordered_json::object();
                payload["checked"] = written;
                events.emit_event("archives-checked", std::move(payload));
            },
        .idle = {},
    });
    archive_checker = &archive_check;

    // 4.1 Window `main`, loading index.html from the embedded assets.
    zv::MainWindow window(context.main_window, icon);
    zv::MessageBoxDialogs dialogs(&window, qt_text(context.product.name));
    zv::PageServices page_services(zv::main_window_grant(), dialogs);
    zv::PageBridge bridge(dispatcher, page_services);
    const zv::EmbeddedAssets assets;
    auto page = zv::build_app_page(&app, assets, &bridge, &events);
    if (!page) {
        std::fprintf(stderr, "%s\nerror while running application\n", page.error().c_str());
        stop_at_once(EXIT_FAILURE);
    }
    // The load starts first: the web engine fetches and parses the page while
    // the window builds its view and maps.
    (*page)->load(zv::asset_url(qt_text(context.main_window.content_path)));
    window.set_page(*page);
    qInstallMessageHandler(nullptr);
    forward_target = &window;
    window.set_hide_on_close([&store_path] {
        return zv::hide_on_close(store_path, zv::TrayController::host_available());
    });
    // The store is read at start only for --minimized (whether to start in the tray).
    const bool to_tray = minimized && zv::hide_on_close(store_path, /*tray_host=*/true);
    switch (zv::start_view(minimized, to_tray, zv::TrayController::host_available())) {
        case zv::StartView::shown:
            window.show_centred();
            break;
        case zv::StartView::minimized:
            window.show_centred();
            window.showMinimized();
            break;
        case zv::StartView::hidden:
            break;
    }

    // 4.2 The setup step: the tray, then the background loop.
    auto running = zv::run_setup_step(window, coordinator, *loop_worker, events, &app);
    if (!running) {
        std::fprintf(stderr, "Failed to setup app: %s\n", running.error().c_str());
        stop_at_once(EXIT_FAILURE);
    }
    background_loop = running->loop.get();
    background_loop->refresh_tooltip(/*only_when_paused=*/true);
    status_line = running->status_line.get();
    // The status line follows every run of the process through the events the page gets.
    QObject::connect(&events, &zv::PageEventChannel::emitted, &app,
                     [status_line](const QString& name, const QString& payload) {
                         status_line->follow(name.toStdString(),
                                             nlohmann::json::parse(payload.toStdString(), nullptr,
                                                                   /*allow_exceptions=*/false));
                     });

    // 5. Until the tray's Quit or the closing of the window.
    stop_at_once(QApplication::exec());
}
