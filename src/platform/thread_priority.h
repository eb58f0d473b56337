#pragma once

namespace zv {

// Lowers the calling thread's processor and disk priority to idle
// (SCHED_IDLE, and the idle I/O class where the system has it), for a thread
// whose work may always wait for everything else the machine does. Best
// effort: what the system refuses stays as it was. Affects only the calling
// thread, for the rest of its life.
void lower_thread_priority_to_idle();

}  // namespace zv
