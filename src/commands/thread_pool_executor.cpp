#include <functional>
#include <memory>
#include <utility>

#include "commands/executor.h"
#include "platform/worker_pool.h"

namespace zv {
namespace {

// The commands' pool. Its queue is open: a task may post further tasks, and a
// worker must never wait for room on its own pool. Destruction runs every task
// posted before it (and every task those post), then joins the workers.
class ThreadPoolExecutor final : public Executor {
  public:
    explicit ThreadPoolExecutor(std::size_t threads) : pool_(threads, WorkerPool::unbounded) {}

    void post(std::function<void()> task) override { pool_.submit(std::move(task)); }

  private:
    WorkerPool pool_;
};

}  // namespace

std::unique_ptr<Executor> make_thread_pool_executor(std::size_t threads) {
    return std::make_unique<ThreadPoolExecutor>(threads);
}

}  // namespace zv
