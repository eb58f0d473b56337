#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/worker_pool.h"

namespace zv {

// Collects the children it is given once they end, so that none stays a
// zombie, without waiting for any of them: one task on a WorkerPool of one
// thread (started with the first child) watches them all at once, each
// through its pidfd, beside an eventfd that brings new children and the end.
// Dropping the reaper waits at most a second for children still running,
// which collects one that was just ending; one that stays longer (a file
// manager the user keeps open) is left as it is, for the system to collect
// once this process ends. This grace is the reaper's one timed wait. A child
// the kernel gives no pidfd for (before Linux 5.3, or out of descriptors) is
// collected at the next wake-up after it ended: when another child comes, or
// at the end. Thread-safe; not movable.
class ChildReaper {
  public:
    ChildReaper();
    ~ChildReaper();
    ChildReaper(const ChildReaper&) = delete;
    ChildReaper& operator=(const ChildReaper&) = delete;
    ChildReaper(ChildReaper&&) = delete;
    ChildReaper& operator=(ChildReaper&&) = delete;

    // Collects `child`, a child of this process that nothing else waits for,
    // once it ends. Without a thread to watch with, it is collected only if
    // it has ended already; otherwise it stays a zombie until this process ends.
    void collect(pid_t child);

  private:
    void watch();  // the task: runs until the reaper goes
    void wake() const;

    const int wake_;  // an eventfd; -1 when none could be made
    std::mutex mutex_;
    // Guarded by mutex_:
    std::vector<pid_t> added_;
    bool ending_ = false;
    // Last: started under mutex_ by the first collect(), ended by the
    // destructor before what it uses goes.
    std::optional<WorkerPool> thread_;
};

}  // namespace zv
