#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace zv {

// Where the core's events to the page go (`sync-completed`, `sync-progress`).
class EventSink {
  public:
    virtual ~EventSink() = default;
    // Hands the event to every listener of the page, in the order of the calls.
    // Thread-safe and non-blocking: delivery happens later on the GUI thread, and
    // an event that no page listens to is dropped.
    virtual void emit_event(std::string_view name, nlohmann::ordered_json payload) = 0;
};

}  // namespace zv
