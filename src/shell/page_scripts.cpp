/*
 * Reads the web channel client and then the bridge scripts from the resources, and inserts them
 * together only when all were found, so a failure leaves the collection unchanged.
 */
#include "shell/page_scripts.h"

#include <QFile>
#include <QWebEngineScript>
#include <array>

namespace zv {
namespace {

// Qt ships the client side of its web channel in its own resources.
const QString web_channel_script = QStringLiteral(":/qtwebchannel/qwebchannel.js");

// List order is run order, since the loop below appends in turn; entries are relative to ui/, as
// find expects.
constexpr std::array<const char*, 4> bridge_scripts{
    "bridge/zorvane-bridge.js",
    "bridge/notification.js",
    "bridge/link-opener.js",
    "bridge/dialog.js",
};

QWebEngineScript document_creation_script(const QString& name, const QByteArray& source) {
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(QString::fromUtf8(source));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    // The main world shares its globals with the page's own scripts; from an isolated world the
    // page would not see what these scripts define.
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

}  // namespace

std::expected<void, std::string> install_page_scripts(QWebEngineScriptCollection& scripts,
                                                      const EmbeddedAssets& assets) {
    QFile channel(web_channel_script);
    if (!channel.open(QIODevice::ReadOnly)) {
        return std::unexpected("Missing page script " + web_channel_script.toStdString());
    }
    // The channel client goes first so that its globals exist when the bridge runs.
    QList<QWebEngineScript> ordered{
        document_creation_script(web_channel_script, channel.readAll())};
    for (const char* path : bridge_scripts) {
        const auto asset = assets.find(QString::fromLatin1(path));
        if (!asset) {
            return std::unexpected(std::string("Missing page script ") + path);
        }
        ordered.append(document_creation_script(QString::fromLatin1(path), asset->bytes));
    }
    // Scripts of one injection point run in the order they were inserted.
    scripts.insert(ordered);
    return {};
}

}  // namespace zv
