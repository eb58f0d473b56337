#pragma once

#include <QObject>
#include <QString>

#include "shell/event_sink.h"

namespace zv {

// Carries the core's events to the page: published on the web channel as
// "events"; the page's bridge script hands each one to the handlers listening
// to its name. Lives on the GUI thread; emit_event may be called from any thread.
class PageEventChannel final : public QObject, public EventSink {
    Q_OBJECT

  public:
    explicit PageEventChannel(QObject* parent = nullptr);

    void emit_event(std::string_view name, nlohmann::ordered_json payload) override;

  signals:
    // The event's name and its payload as JSON text.
    void emitted(const QString& name, const QString& payload);
};

}  // namespace zv
