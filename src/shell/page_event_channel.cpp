#include "shell/page_event_channel.h"

#include <QMetaObject>

namespace zv {

PageEventChannel::PageEventChannel(QObject* parent) : QObject(parent) {}

void PageEventChannel::emit_event(std::string_view name, nlohmann::ordered_json payload) {
    // Names and paths from the server or the disk need not be UTF-8.
    const std::string text =
        payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    QMetaObject::invokeMethod(
        this,
        [this, event = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
         json = QString::fromStdString(text)] { emit emitted(event, json); },
        Qt::QueuedConnection);
}

}  // namespace zv
