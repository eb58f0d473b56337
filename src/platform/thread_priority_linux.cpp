#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/thread_priority.h"

namespace zv {
namespace {

// From the kernel's ioprio.h, which glibc does not wrap.
constexpr int ioprio_who_process = 1;
constexpr int ioprio_class_idle = 3;
constexpr int ioprio_class_shift = 13;

}  // namespace

void lower_thread_priority_to_idle() {
    // Thread-scoped on Linux: a thread id names one thread to both calls.
    const auto thread = static_cast<pid_t>(::syscall(SYS_gettid));
    const sched_param none{};
    static_cast<void>(::sched_setscheduler(thread, SCHED_IDLE, &none));
    static_cast<void>(::syscall(SYS_ioprio_set, ioprio_who_process, thread,
                                ioprio_class_idle << ioprio_class_shift));
}

}  // namespace zv
