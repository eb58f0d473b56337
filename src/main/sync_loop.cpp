/*
 * Runs the background sync as a chain of queued steps: start() reads the interval on the worker,
 * wait_then_run() arms the timer on the GUI thread, run() syncs on the worker, and its last GUI
 * step calls start() again. generation_ and running_ belong to the GUI thread and the remembered
 * health to the worker, so no lock guards them. Each queued step captures `this`, so the loop must
 * outlive whatever it has queued.
 */
#include "main/sync_loop.h"

#include <chrono>
#include <iterator>
#include <utility>
#include <vector>

#include "main/feed_notices.h"
#include "main/sync_loop_steps.h"
#include "sync/health_ping.h"

namespace zv {

SyncLoop::SyncLoop(LoopScheduler& scheduler, SyncCoordinator& coordinator,
                   std::function<void(const std::string&)> show_tooltip, EventSink& events,
                   Notify notify)
    : scheduler_(scheduler),
      coordinator_(coordinator),
      show_tooltip_(std::move(show_tooltip)),
      events_(events),
      notify_(std::move(notify)) {}

void SyncLoop::start() {
    // A new number makes earlier waits stale: when generation_ goes from 4 to 5, a step or timer
    // that still carries 4 returns without effect.
    const std::uint64_t generation = ++generation_;
    running_ = false;
    scheduler_.run_in_background([this, generation] {
        const std::string& db_path = coordinator_.environment().db_path;
        const auto wait = loop_wait(read_loop_interval_minutes(db_path));
        auto due = store_next_sync_time(db_path, wait);
        scheduler_.run_on_gui([this, generation, wait, due = std::move(due)] {
            wait_then_run(generation, wait, due);
        });
    });
}

void SyncLoop::interval_changed() {
    // running_ is false both while the interval is being read and while the timer waits, so a save
    // in either phase begins a new wait.
    if (!running_) {
        start();
    }
}

void SyncLoop::wait_then_run(std::uint64_t generation, std::chrono::milliseconds wait,
                             const std::optional<std::string>& due) {
    if (generation != generation_) {
        return;  // the settings changed while the interval was read
    }
    events_.emit_event("sync-scheduled", sync_scheduled_payload(due));
    scheduler_.start_timer(wait, [this, generation] {
        if (generation != generation_) {
            return;  // a wait dropped for a new interval
        }
        // Until start() clears this, interval_changed() does nothing, so saving the settings
        // cannot begin a second chain beside this run.
        running_ = true;
        events_.emit_event("sync-scheduled", sync_scheduled_payload(std::nullopt));
        scheduler_.run_in_background([this] { run(); });
    });
}

// Touches neither generation_ nor running_, so a call in the middle of a wait or a run leaves the
// pass alone.
void SyncLoop::refresh_tooltip(bool only_when_paused) {
    scheduler_.run_in_background([this, only_when_paused] {
        auto text = current_tooltip(coordinator_.environment().db_path);
        if (text && (!only_when_paused || *text == paused_tooltip)) {
            scheduler_.run_on_gui([this, text = std::move(*text)] { show_tooltip_(text); });
        }
    });
}

void SyncLoop::run() {
    const std::string& db_path = coordinator_.environment().db_path;
    // This branch returns before clear_next_sync_time(), so a paused pass leaves the old due time
    // stored until start() deals with the key again.
    if (read_loop_paused(db_path)) {
        scheduler_.run_on_gui([this] {
            show_tooltip_(std::string(paused_tooltip));
            events_.emit_event("sync-paused", nlohmann::ordered_json::object());
            start();
        });
        return;
    }
    clear_next_sync_time(db_path);
    const LoggedSyncResult run = coordinator_.run_logged();
    const SyncResult& result = run.result;
    store_last_sync_message(db_path, result.message);
    const RunHealth health = run_health(result, read_signed_in(db_path));
    // The last argument is true for a signed-out run too, although such a run has no errors.
    report_run_to_health_ping(coordinator_.environment(), run, health != RunHealth::clean);
    std::vector<HealthNotice> notices = notices_after(result, health);
    // This step can run after run() has returned, so it owns its copy of the result and the
    // notices.
    scheduler_.run_on_gui([this, result, notices = std::move(notices)] {
        show_tooltip_(tray_tooltip_text(result.message));
        for (const HealthNotice& told : notices) {
            if (notify_) {
                notify_(told.title, told.body);
            }
        }
        events_.emit_event("sync-completed", sync_completed_payload(result));
        start();
    });
}

std::vector<HealthNotice> SyncLoop::notices_after(const SyncResult& result, RunHealth health) {
    const std::string& db_path = coordinator_.environment().db_path;
    std::optional<HealthNotice> notice = health_notice(last_health_, health, result.message);
    // Updated on every run, even when the notices are dropped below, so turning notifications on
    // later does not bring up an old change.
    last_health_ = health;
    // Running short of space is told once, in place of the run's failing
    // notice: it says what to do.
    const std::optional<std::string> shortage =
        result.errors > 0 ? read_disk_shortage(db_path) : std::nullopt;
    if (auto space = disk_space_notice(last_short_of_space_, shortage)) {
        notice = std::move(space);
    }
    // Set only after the comparison above has used the previous run's value. A second short run in
    // a row gives no notice: the health is still failing and this flag is already true.
    last_short_of_space_ = shortage.has_value();
    std::vector<HealthNotice> notices;
    if (notice) {
        notices.push_back(std::move(*notice));
    }
    // Whether each feed's backups arrive is known only from a run that listed
    // every server; the feeds are then told about after the run's own news.
    if (health == RunHealth::clean) {
        auto feeds = take_feed_notices(
            db_path, std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
        std::move(feeds.begin(), feeds.end(), std::back_inserter(notices));
    }
    if (!notices.empty() && !read_notify_setting(db_path)) {
        notices.clear();
    }
    return notices;
}

}  // namespace zv
