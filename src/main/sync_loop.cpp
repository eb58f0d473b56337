#include "main/sync_loop.h"

#include <utility>

#include "main/sync_loop_steps.h"

namespace zv {

SyncLoop::SyncLoop(LoopScheduler& scheduler, SyncCoordinator& coordinator,
                   std::function<void(const std::string&)> show_tooltip, EventSink& events)
    : scheduler_(scheduler),
      coordinator_(coordinator),
      show_tooltip_(std::move(show_tooltip)),
      events_(events) {}

void SyncLoop::start() {
    scheduler_.run_in_background([this] {
        const std::uint64_t minutes =
            read_loop_interval_minutes(coordinator_.environment().db_path);
        scheduler_.run_on_gui([this, minutes] { wait_then_run(minutes); });
    });
}

void SyncLoop::wait_then_run(std::uint64_t interval_minutes) {
    scheduler_.start_timer(loop_wait(interval_minutes),
                           [this] { scheduler_.run_in_background([this] { run(); }); });
}

void SyncLoop::refresh_tooltip(bool only_when_paused) {
    scheduler_.run_in_background([this, only_when_paused] {
        auto text = current_tooltip(coordinator_.environment().db_path);
        if (text && (!only_when_paused || *text == paused_tooltip)) {
            scheduler_.run_on_gui([this, text = std::move(*text)] { show_tooltip_(text); });
        }
    });
}

void SyncLoop::run() {
    if (read_loop_paused(coordinator_.environment().db_path)) {
        scheduler_.run_on_gui([this] {
            show_tooltip_(std::string(paused_tooltip));
            events_.emit_event("sync-paused", nlohmann::ordered_json::object());
            start();
        });
        return;
    }
    const SyncResult result = coordinator_.run();
    store_last_sync_message(coordinator_.environment().db_path, result.message);
    scheduler_.run_on_gui([this, result] {
        show_tooltip_(tray_tooltip_text(result.message));
        events_.emit_event("sync-completed", sync_completed_payload(result));
        start();
    });
}

}  // namespace zv
