#include "shell/asset_scheme.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace zv {

void register_asset_scheme() {
    QWebEngineUrlScheme scheme(asset_scheme_name);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
    // A secure context, and fonts and scripts of the page load from it as from
    // any origin; no access to local files.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl asset_url(const QString& path) {
    QUrl url;
    url.setScheme(QString::fromLatin1(asset_scheme_name));
    url.setHost(QString::fromLatin1(asset_host));
    url.setPath(QLatin1Char('/') + path);
    return url;
}

AssetSchemeHandler::AssetSchemeHandler(const EmbeddedAssets& assets, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), assets_(assets) {}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    const QUrl url = job->requestUrl();
    const QString path = url.path(QUrl::FullyDecoded);
    if (url.host() != QLatin1String(asset_host) || !path.startsWith(QLatin1Char('/'))) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    auto asset = assets_.find(path.mid(1));
    if (!asset) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The job owns the buffer: it is read after this function returns.
    auto* body = new QBuffer(job);
    body->setData(asset->bytes);
    body->open(QIODevice::ReadOnly);
    job->reply(asset->content_type, body);
}

}  // namespace zv
