/*
 * Turns the fixed entry table into a menu and a tray icon, and routes clicks to the two callbacks
 * it was given. build does the wiring: a menu entry's trigger goes to choose with the entry's id,
 * the icon's activation to on_activated. Both end in actions_, whose functions are called without
 * a test for empty, so both must be set.
 */
#include "tray/tray_controller.h"

#include <QAction>
#include <QMenu>
#include <utility>

#include "shell/qt_text.h"
#include "tray/tray_menu.h"

namespace zv {

TrayController::TrayController(Actions actions)
    : actions_(std::move(actions)), menu_(std::make_unique<QMenu>()) {}

// Defined here because the header only forward-declares QMenu, and unique_ptr needs the complete
// type to delete it.
TrayController::~TrayController() = default;

std::expected<std::unique_ptr<TrayController>, std::string> TrayController::build(const QIcon& icon,
                                                                                  Actions actions) {
    // The constructor is private, so make_unique could not call it.
    std::unique_ptr<TrayController> tray(new TrayController(std::move(actions)));
    for (const TrayMenuEntry& entry : tray_menu_entries) {
        QAction* action = entry.separator ? tray->menu_->addSeparator()
                                          : tray->menu_->addAction(qt_text(entry.text));
        if (action == nullptr) {
            return std::unexpected("Cannot create the tray menu");
        }
        action->setEnabled(entry.enabled);
        if (entry.id == tray_entry::status) {
            tray->status_ = action;
        }
        if (!entry.separator) {
            // The view points into the static entry table, so the copy in the lambda stays valid
            // as long as the connection.
            const std::string_view id = entry.id;
            QObject::connect(action, &QAction::triggered, tray.get(),
                             [raw = tray.get(), id] { raw->choose(id); });
        }
    }
    // The parent deletes the icon. The menu is different: setContextMenu takes no ownership, so
    // menu_ keeps it.
    tray->icon_ = new QSystemTrayIcon(tray.get());
    if (!icon.isNull()) {
        tray->icon_->setIcon(icon);
    }
    tray->icon_->setToolTip(qt_text(tray_initial_tooltip));
    tray->icon_->setContextMenu(tray->menu_.get());
    QObject::connect(tray->icon_, &QSystemTrayIcon::activated, tray.get(),
                     [raw = tray.get()](QSystemTrayIcon::ActivationReason reason) {
                         raw->on_activated(reason);
                     });
    tray->icon_->show();
    return tray;
}

bool TrayController::host_available() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayController::set_tooltip(const QString& text) {
    icon_->setToolTip(text);
}

void TrayController::set_status(const QString& text) {
    if (status_ != nullptr) {
        status_->setText(text);
    }
}

void TrayController::show_message(const QString& title, const QString& body) {
    if (!host_available()) {
        return;
    }
    // Ten seconds: long enough to be read; the notification service may keep it longer.
    constexpr int shown_ms = 10'000;
    icon_->showMessage(title, body, QSystemTrayIcon::Information, shown_ms);
}

// An id other than these two, such as the status line's, does nothing.
void TrayController::choose(std::string_view id) const {
    if (id == tray_entry::open) {
        actions_.open_window();
    } else if (id == tray_entry::quit) {
        actions_.quit();
    }
}

void TrayController::on_activated(QSystemTrayIcon::ActivationReason reason) const {
    // Trigger is the left button's click, reported on release.
    if (reason == QSystemTrayIcon::Trigger) {
        actions_.open_window();
    }
}

}  // namespace zv
