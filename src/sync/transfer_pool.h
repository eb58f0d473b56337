#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zv {

// A few threads that work through a queue of jobs, for the downloads of one
// run: up to `workers` run at once, in the order they were submitted. The
// queue holds at most `capacity` jobs that have not started; submit() waits
// for room, so the listing stays only a little ahead of the downloads and
// memory stays bounded. `work` must not throw. Thread-safe; finish() (or the
// destructor) waits for every submitted job to end.
template <class Job>
class TransferPool {
  public:
    TransferPool(std::size_t workers, std::size_t capacity, std::function<void(Job&)> work)
        : capacity_(capacity), work_(std::move(work)) {
        for (std::size_t i = 0; i < workers; ++i) {
            threads_.emplace_back([this] { run(); });
        }
    }
    ~TransferPool() { finish(); }
    TransferPool(const TransferPool&) = delete;
    TransferPool& operator=(const TransferPool&) = delete;

    void submit(Job job) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [this] { return queue_.size() < capacity_; });
        queue_.push_back(std::move(job));
        lock.unlock();
        work_ready_.notify_one();
    }

    // Lets the workers end once the queue is empty, and waits for them.
    void finish() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        work_ready_.notify_all();
        for (std::thread& thread : threads_) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }

  private:
    void run() {
        for (;;) {
            std::unique_lock lock(mutex_);
            work_ready_.wait(lock, [this] { return closing_ || !queue_.empty(); });
            if (queue_.empty()) {
                return;
            }
            Job job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            room_.notify_one();
            work_(job);
        }
    }

    const std::size_t capacity_;
    const std::function<void(Job&)> work_;
    std::vector<std::thread> threads_;

    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable room_;
    // Guarded by mutex_:
    std::deque<Job> queue_;
    bool closing_ = false;
};

}  // namespace zv
