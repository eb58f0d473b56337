#pragma once

#include <QObject>
#include <QPointer>

#include "commands/executor.h"
#include "main/sync_loop.h"

namespace zv {

// The loop's threads and timer in a Qt program: background work on `worker`,
// GUI steps queued to `gui_context`'s thread, waits on one single-shot timer
// (long waits chained in steps a Qt timer can hold). Nothing else wakes it.
// `worker` and `gui_context` must outlive the scheduler.
class QtLoopScheduler final : public LoopScheduler {
  public:
    QtLoopScheduler(QObject* gui_context, Executor& worker);

    void run_in_background(std::function<void()> work) override;
    void run_on_gui(std::function<void()> step) override;
    void start_timer(std::chrono::milliseconds wait, std::function<void()> step) override;

  private:
    QPointer<QObject> gui_context_;
    Executor& worker_;
};

}  // namespace zv
