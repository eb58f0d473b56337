#pragma once

#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>
#include <expected>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QMenu;

namespace zv {

// The tray icon and its menu (tray_menu_entries), and nothing else: it knows
// the window only through the two actions it is handed. GUI thread only.
//
// A left click (reported on release) and "Open Sync Dashboard" call
// open_window; "Quit" calls quit; double clicks, other buttons and the greyed
// status line do nothing. The tooltip starts as tray_initial_tooltip.
class TrayController final : public QObject {
  public:
    struct Actions {
        std::function<void()> open_window;
        std::function<void()> quit;
    };

    // Builds the menu and the icon and shows the icon. A desktop without a tray
    // host gets the objects all the same (they show if a host appears later);
    // host_available() tells. A null `icon` builds a tray without an icon.
    // Failure text: "Cannot create the tray menu" (an entry could not be made).
    [[nodiscard]] static std::expected<std::unique_ptr<TrayController>, std::string> build(
        const QIcon& icon, Actions actions);

    ~TrayController() override;
    TrayController(const TrayController&) = delete;
    TrayController& operator=(const TrayController&) = delete;

    // Whether the desktop shows tray icons now (a StatusNotifier host or an
    // XEmbed tray).
    [[nodiscard]] static bool host_available();

    void set_tooltip(const QString& text);

    // Replaces the text of the greyed status line (it stays greyed).
    void set_status(const QString& text);

    // Shows a desktop notification from the icon (through the session's
    // notification service) when the desktop has a tray host; without one,
    // nothing: the message would have nowhere to appear.
    void show_message(const QString& title, const QString& body);

  private:
    explicit TrayController(Actions actions);
    void choose(std::string_view id) const;
    void on_activated(QSystemTrayIcon::ActivationReason reason) const;

    Actions actions_;
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* icon_ = nullptr;  // child of this object
    QAction* status_ = nullptr;        // owned by menu_
};

}  // namespace zv
