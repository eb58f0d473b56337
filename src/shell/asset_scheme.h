#pragma once

#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

#include "shell/embedded_assets.h"

namespace zv {

// The page's origin: the embedded assets are served as zorvane://app/{path}.
inline constexpr const char* asset_scheme_name = "zorvane";
inline constexpr const char* asset_host = "app";

// Registers the scheme with the web engine as a secure scheme with host syntax (so relative
// references resolve as on the web). Must run before the QApplication is constructed, once.
void register_asset_scheme();

// zorvane://app/{path}
[[nodiscard]] QUrl asset_url(const QString& path);

// Answers GET requests for zorvane://app/{path} with the embedded file and its
// content type. Anything else fails: an unknown host or path with "not found",
// another method with "denied". GUI thread (the web engine calls it there).
class AssetSchemeHandler final : public QWebEngineUrlSchemeHandler {
  public:
    // `assets` must outlive the handler.
    AssetSchemeHandler(const EmbeddedAssets& assets, QObject* parent);

    void requestStarted(QWebEngineUrlRequestJob* job) override;

  private:
    const EmbeddedAssets& assets_;
};

}  // namespace zv
