#pragma once

#include <QWidget>
#include <functional>

#include "shell/app_context.h"

class QWebEnginePage;
class QWebEngineView;

namespace zv {

// Window `main`: a native, decorated window showing one web page, sized,
// titled and centred as `config` says. It is only a window: the tray, the
// loop and the bridge live elsewhere. GUI thread only.
class MainWindow final : public QWidget {
  public:
    // A hidden window with an empty view.
    MainWindow(const WindowConfig& config, const QIcon& icon);

    // Shows `page` in the view (not owned; must outlive the window).
    void set_page(QWebEnginePage* page);

    // Shows the window centred on the primary screen.
    void show_centred();

    // Makes the window visible (restoring it when minimised), puts it in front
    // of other windows and gives it the keyboard focus.
    void bring_forward();

    [[nodiscard]] QWebEngineView* view() const { return view_; }

    // Asked when the user closes the window: true hides it instead (the
    // program goes on in the tray), false lets it close as usual. Unset: closes.
    void set_hide_on_close(std::function<bool()> hide_instead);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QWebEngineView* view_;
    std::function<bool()> hide_on_close_;
};

}  // namespace zv
