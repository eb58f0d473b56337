#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "commands/executor.h"

namespace zv {
namespace {

class ThreadPoolExecutor final : public Executor {
  public:
    explicit ThreadPoolExecutor(std::size_t threads) {
        const std::size_t count = threads == 0 ? 1 : threads;
        workers_.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            workers_.emplace_back([this] { work(); });
        }
    }

    ~ThreadPoolExecutor() override {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& worker : workers_) {
            worker.join();
        }
    }

    ThreadPoolExecutor(const ThreadPoolExecutor&) = delete;
    ThreadPoolExecutor& operator=(const ThreadPoolExecutor&) = delete;

    void post(std::function<void()> task) override {
        {
            const std::lock_guard lock(mutex_);
            queue_.push_back(std::move(task));
        }
        wake_.notify_one();
    }

  private:
    // Workers leave only once the queue is empty, so every task posted before
    // destruction (and every task those tasks post) still runs.
    void work() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                if (queue_.empty()) {
                    return;
                }
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            task();
        }
    }

    // Guarded by mutex_: the pending tasks and the stop request.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;

    std::vector<std::thread> workers_;
};

}  // namespace

std::unique_ptr<Executor> make_thread_pool_executor(std::size_t threads) {
    return std::make_unique<ThreadPoolExecutor>(threads);
}

}  // namespace zv
