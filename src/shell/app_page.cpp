/*
 * Builds the program's web page and keeps its main frame on the embedded assets. build_app_page
 * sets up the profile, scheme handler, page, scripts and channel in that order, before the caller
 * can load anything.
 */
#include "shell/app_page.h"

#include <QWebChannel>
#include <QWebEngineProfile>

#include "shell/asset_scheme.h"
#include "shell/page_scripts.h"

namespace zv {

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
    if (!is_main_frame) {
        return true;
    }
    // Both parts must match; another host under the same scheme is refused too.
    return url.scheme() == QLatin1String(asset_scheme_name) &&
           url.host() == QLatin1String(asset_host);
}

void AppPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                       const QString&) {}

std::expected<AppPage*, std::string> build_app_page(QObject* owner, const EmbeddedAssets& assets,
                                                    QObject* calls, QObject* events) {
    auto* profile = new QWebEngineProfile(owner);
    profile->installUrlSchemeHandler(asset_scheme_name, new AssetSchemeHandler(assets, profile));
    // The page belongs to the profile and the profile to owner, so an early return below leaves
    // both to owner.
    auto* page = new AppPage(profile, profile);
    if (auto installed = install_page_scripts(page->scripts(), assets); !installed) {
        return std::unexpected(installed.error());
    }
    auto* channel = new QWebChannel(page);
    channel->registerObject(QStringLiteral("calls"), calls);
    channel->registerObject(QStringLiteral("events"), events);
    page->setWebChannel(channel);
    return page;
}

}  // namespace zv
