/*
 * Passes the loop's work to the worker or to the GUI thread's event queue, and splits waits too
 * long for one timer.
 */
#include "main/qt_loop_scheduler.h"

#include <QMetaObject>
#include <QTimer>
#include <limits>
#include <utility>

namespace zv {
namespace {

// A Qt timer holds at most INT_MAX milliseconds (about 24.8 days).
constexpr std::chrono::milliseconds longest_timer{std::numeric_limits<int>::max()};

}  // namespace

QtLoopScheduler::QtLoopScheduler(QObject* gui_context, Executor& worker)
    : gui_context_(gui_context), worker_(worker) {}

void QtLoopScheduler::run_in_background(std::function<void()> work) {
    worker_.post(std::move(work));
}

void QtLoopScheduler::run_on_gui(std::function<void()> step) {
    // Queued even when called on the GUI thread, so the step never runs inside its caller.
    QMetaObject::invokeMethod(gui_context_, std::move(step), Qt::QueuedConnection);
}

void QtLoopScheduler::start_timer(std::chrono::milliseconds wait, std::function<void()> step) {
    // A 30-day wait (2,592,000,000 ms) first runs 2,147,483,647 ms, then comes back here with
    // 444,516,353 ms left.
    if (wait > longest_timer) {
        QTimer::singleShot(longest_timer, Qt::PreciseTimer, gui_context_,
                           [this, rest = wait - longest_timer, step = std::move(step)]() mutable {
                               start_timer(rest, std::move(step));
                           });
        return;
    }
    QTimer::singleShot(wait, Qt::PreciseTimer, gui_context_, std::move(step));
}

}  // namespace zv
