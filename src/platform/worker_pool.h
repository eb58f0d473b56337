#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace zv {

// A fixed number of threads working through one queue of tasks: the one way
// the agent runs work beside its caller (the downloads of a run, the direct
// writes of a large download, the reading of local copies, the commands the
// page calls, the collecting of programs it started). The one thread made
// otherwise is the group committer's (sync/group_committer.h), whose point is
// a timed wait: it commits when its oldest file has waited long enough, and a
// queue of tasks has no deadlines.
//
//   threads   how many tasks run at once (at least one); the threads start
//             with the pool and live until finish().
//   capacity  how many tasks may wait unstarted: submit() waits for room
//             beyond that, so a producer stays only a little ahead of the
//             workers and what the queue holds stays bounded. `unbounded`
//             never waits, for an owner whose tasks queue further tasks (a
//             worker must never wait for room on its own pool).
//
// Tasks run in the order they were submitted (up to `threads` at a time) and
// must not throw. finish() lets the workers run every task queued before it
// and every task those queue, then joins them; the destructor calls it. The
// owner decides the lifetime: nothing may be submitted once finish() has
// returned. submit() and finish() are thread-safe; not movable (the threads
// hold its address).
class WorkerPool {
  public:
    using Task = std::move_only_function<void()>;
    static constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

    WorkerPool(std::size_t threads, std::size_t capacity);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues `task`, first waiting while `capacity` tasks wait unstarted.
    void submit(Task task);

    // Runs what is queued, and what that queues, to the end; joins the threads.
    void finish();

  private:
    void work();

    const std::size_t capacity_;

    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable room_;
    // Guarded by mutex_:
    std::deque<Task> queue_;
    bool closing_ = false;

    std::vector<std::thread> threads_;  // last: they start once the rest is ready
};

}  // namespace zv
