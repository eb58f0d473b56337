#pragma once

#include <QObject>
#include <QString>

#include "commands/dispatcher.h"
#include "shell/page_services.h"

namespace zv {

// The page's way into the core: published on the web channel as "calls".
// The page's bridge script sends each call with an id of its own choosing and
// receives exactly one `answered` signal with that id, always on the GUI thread.
//
// invoke: a command of the core. Inline commands answer before the dispatcher
// returns; the others answer from the executor's threads and are carried back
// here. A name the dispatcher does not serve is answered "Command {name} not
// found"; arguments that cannot be read (commands/args_json.h: not JSON, or
// beyond its bounds) are answered "Invalid arguments for {name}: {why}".
// service: a page-service operation, checked against the window's grant.
//
// The dispatcher and the services must outlive the bridge.
class PageBridge final : public QObject {
    Q_OBJECT

  public:
    PageBridge(Dispatcher& dispatcher, PageServices& services, QObject* parent = nullptr);

    // `args` is JSON text; `bytes` tells that the page passed raw bytes.
    Q_INVOKABLE void invoke(const QString& id, const QString& name, const QString& args,
                            bool bytes);
    Q_INVOKABLE void service(const QString& id, const QString& operation, const QString& args);

  signals:
    // ok: `value` is the answer as JSON text; otherwise `value` is the error text.
    void answered(const QString& id, bool ok, const QString& value);

  private:
    // A responder that carries its one answer for `id` to the GUI thread.
    Responder responder_for(const QString& id);

    Dispatcher& dispatcher_;
    PageServices& services_;
};

}  // namespace zv
