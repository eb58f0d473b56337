#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace zv {

// Runs tasks off the caller's thread. The shell may supply its own; the core
// brings a small thread pool (make_thread_pool_executor).
class Executor {
  public:
    virtual ~Executor() = default;
    // Queues `task`; it runs once on some worker thread. Thread-safe.
    virtual void post(std::function<void()> task) = 0;
};

// A fixed pool of `threads` workers. Destroying it finishes the queued tasks
// and joins the workers.
[[nodiscard]] std::unique_ptr<Executor> make_thread_pool_executor(std::size_t threads);

}  // namespace zv
