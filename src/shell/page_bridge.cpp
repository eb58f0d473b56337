#include "shell/page_bridge.h"

#include <QMetaObject>
#include <QPointer>
#include <utility>

#include "commands/args_json.h"

namespace zv {

PageBridge::PageBridge(Dispatcher& dispatcher, PageServices& services, QObject* parent)
    : QObject(parent), dispatcher_(dispatcher), services_(services) {}

Responder PageBridge::responder_for(const QString& id) {
    return [bridge = QPointer<PageBridge>(this), id](CommandAnswer answer) {
        const bool ok = answer.has_value();
        // Names and paths from the server or the disk need not be UTF-8.
        const std::string text =
            ok ? answer->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
               : answer.error();
        QMetaObject::invokeMethod(
            bridge,
            [bridge, id, ok, value = QString::fromStdString(text)] {
                if (bridge) {
                    emit bridge->answered(id, ok, value);
                }
            },
            Qt::QueuedConnection);
    };
}

// Each path builds its own responder rather than copying one: a copied QPointer
// shares a reference count that clang's analyzer does not follow through Qt's
// atomics, so it reported the second copy's release as a use after free.
void PageBridge::invoke(const QString& id, const QString& name, const QString& args, bool bytes) {
    nlohmann::json parsed = nlohmann::json::object();
    if (!bytes) {
        auto read = read_args_json(args.toStdString());
        if (!read) {
            responder_for(id)(std::unexpected("Invalid arguments for " + name.toStdString() + ": " +
                                              read.error()));
            return;
        }
        parsed = std::move(*read);
    }
    CommandCall call{
        .name = name.toStdString(),
        .args = std::move(parsed),
        .bytes_payload = bytes,
        .respond = responder_for(id),
    };
    if (!dispatcher_.handle(std::move(call))) {
        responder_for(id)(std::unexpected("Command " + name.toStdString() + " not found"));
    }
}

void PageBridge::service(const QString& id, const QString& operation, const QString& args) {
    services_.call(operation.toStdString(),
                   nlohmann::json::parse(args.toStdString(), nullptr, false), responder_for(id));
}

}  // namespace zv
