#pragma once

#include <atomic>

namespace zv {

// A request that work under way end soon: set once, from any thread, and read
// by the work wherever it can stop without leaving anything half done. It is
// never cleared; new work gets a new signal. Thread-safe.
class StopSignal {
  public:
    void request() noexcept { requested_.store(true, std::memory_order_relaxed); }
    [[nodiscard]] bool requested() const noexcept {
        return requested_.load(std::memory_order_relaxed);
    }

  private:
    std::atomic<bool> requested_{false};
};

}  // namespace zv
