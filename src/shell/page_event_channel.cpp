#include "shell/page_event_channel.h"

#include <QMetaObject>

#include "shell/qt_text.h"

namespace zv {

PageEventChannel::PageEventChannel(QObject* parent) : QObject(parent) {}

void PageEventChannel::emit_event(std::string_view name, nlohmann::ordered_json payload) {
    // Names and paths from the server or the disk need not be UTF-8.
    const std::string text =
        payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    QMetaObject::invokeMethod(
        this,
        [this, event = qt_text(name), json = QString::fromStdString(text)] {
            emit emitted(event, json);
        },
        Qt::QueuedConnection);
}

}  // namespace zv
