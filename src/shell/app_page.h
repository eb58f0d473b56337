#pragma once

#include <QWebEnginePage>
#include <expected>
#include <string>

#include "shell/embedded_assets.h"

namespace zv {

// The web page of window `main`. It stays on the embedded assets: a main-frame
// navigation elsewhere (a file dropped onto the window, a plain link to the
// web) is refused rather than replacing the program's page. The page's console
// is not copied to standard error (the program's only log is the sync run's).
class AppPage final : public QWebEnginePage {
  public:
    using QWebEnginePage::QWebEnginePage;

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int line, const QString& source) override;
};

// The page of window `main`, ready to load: an off-the-record profile (the
// web engine writes no cache or cookies to disk) serving the embedded assets
// from the app's scheme, the page scripts installed (install_page_scripts),
// and a web channel publishing `calls` and `events`. Everything is owned by
// `owner`; `assets` must outlive it. Failure texts: install_page_scripts'.
[[nodiscard]] std::expected<AppPage*, std::string> build_app_page(QObject* owner,
                                                                  const EmbeddedAssets& assets,
                                                                  QObject* calls, QObject* events);

}  // namespace zv
