#pragma once

#include <QWebEngineScriptCollection>
#include <expected>
#include <string>

#include "shell/embedded_assets.h"

namespace zv {

// The scripts every page load of window `main` runs before its own, in the
// main world at document creation, in this order: Qt's qwebchannel.js, our
// bridge (bridge/zorvane-bridge.js, which defines window.__ZORVANE__), then the
// page services notification, link opener and dialog (bridge/notification.js,
// bridge/link-opener.js, bridge/dialog.js). All come from the executable's
// resources. Failure text: "Missing page script {path}".
[[nodiscard]] std::expected<void, std::string> install_page_scripts(
    QWebEngineScriptCollection& scripts, const EmbeddedAssets& assets);

}  // namespace zv
