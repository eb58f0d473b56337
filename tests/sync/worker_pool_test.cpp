#include "platform/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace zv {
namespace {

// One shape of pool and the work a producer thread gives it.
struct PoolCase {
    const char* name;
    std::size_t threads;
    std::size_t capacity;
    std::size_t tasks;
    bool tasks_queue_more;  // each task queues one follow-up from its worker
};

void PrintTo(const PoolCase& shape, std::ostream* out) {
    *out << shape.name;
}

// What the tasks saw, under one mutex: a gate holds the first `threads` tasks
// until every thread is busy and the producer is as far ahead as the queue
// lets it be (or done), so that the bounds are reached, not only respected.
struct Observed {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t submitted = 0;  // submit() calls that returned
    std::size_t running = 0;
    std::size_t most_running = 0;
    std::size_t started = 0;
    std::vector<std::size_t> order;  // the producer's tasks, as they recorded their start
    std::size_t most_ahead = 0;      // submitted minus started, when a task starts
    std::size_t follow_ups = 0;
    bool gate_open = false;
};

class WorkerPoolShapes : public testing::TestWithParam<PoolCase> {};

TEST_P(WorkerPoolShapes, RunsEveryTaskOnceWithinItsThreadsAndItsQueue) {
    const PoolCase& c = GetParam();
    const std::size_t threads = std::max<std::size_t>(c.threads, 1);
    const std::size_t capacity = std::max<std::size_t>(c.capacity, 1);
    Observed seen;
    const std::size_t ahead_limit =
        capacity == WorkerPool::unbounded ? c.tasks : std::min(c.tasks, threads + capacity);
    const auto open_gate_when_ready = [&] {  // under seen.mutex
        if (seen.running >= std::min(threads, c.tasks) && seen.submitted >= ahead_limit) {
            seen.gate_open = true;
            seen.changed.notify_all();
        }
    };
    {
        WorkerPool pool(c.threads, c.capacity);
        const auto task = [&](std::size_t index) {
            std::unique_lock lock(seen.mutex);
            ++seen.started;
            seen.order.push_back(index);
            if (seen.submitted > seen.started) {
                seen.most_ahead = std::max(seen.most_ahead, seen.submitted - seen.started);
            }
            ++seen.running;
            seen.most_running = std::max(seen.most_running, seen.running);
            open_gate_when_ready();
            seen.changed.wait(lock, [&] { return seen.gate_open; });
            --seen.running;
            lock.unlock();
            if (c.tasks_queue_more) {
                pool.submit([&] {
                    const std::lock_guard follow_up_lock(seen.mutex);
                    ++seen.follow_ups;
                });
            }
        };
        std::thread producer([&] {
            for (std::size_t i = 0; i < c.tasks; ++i) {
                pool.submit([&task, i] { task(i); });
                const std::lock_guard lock(seen.mutex);
                ++seen.submitted;
                open_gate_when_ready();
            }
        });
        producer.join();
        pool.finish();
    }
    std::vector<std::size_t> expected(c.tasks);
    for (std::size_t i = 0; i < c.tasks; ++i) {
        expected[i] = i;
    }
    if (threads == 1) {
        EXPECT_EQ(seen.order, expected) << "one thread: one task after another, as submitted";
    }
    std::sort(seen.order.begin(), seen.order.end());
    EXPECT_EQ(seen.order, expected) << "each task once";
    EXPECT_EQ(seen.follow_ups, c.tasks_queue_more ? c.tasks : 0)
        << "finish() runs what tasks queue while it waits";
    EXPECT_EQ(seen.most_running, std::min(threads, c.tasks)) << "up to `threads` at once";
    if (capacity != WorkerPool::unbounded) {
        // A task starts once it left the queue; the producer has then returned
        // from at most `capacity` submits beyond those of the started tasks,
        // plus those the other threads took meanwhile.
        EXPECT_LE(seen.most_ahead, capacity + threads - 1) << "the queue stays bounded";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, WorkerPoolShapes,
    testing::Values(
        // The downloads of a run: a few threads, a queue of two listing pages.
        PoolCase{"downloads", 4, 100, 300, false},
        // A queue of one: the producer waits for every task but the next.
        PoolCase{"tight_queue", 3, 1, 40, false},
        // One thread: strictly one task after another (the hashing of a stream).
        PoolCase{"one_thread", 1, 2, 25, false},
        // More threads than tasks: the idle ones end cleanly.
        PoolCase{"idle_threads", 16, 16, 5, false},
        // The commands: an open queue whose tasks queue more; finish() runs them too.
        PoolCase{"open_queue_follow_ups", 2, WorkerPool::unbounded, 50, true},
        // Zero threads and zero room still make a working pool of one.
        PoolCase{"zero_means_one", 0, 0, 10, false}),
    [](const testing::TestParamInfo<PoolCase>& shape) { return std::string(shape.param.name); });

}  // namespace
}  // namespace zv
