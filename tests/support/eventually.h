#pragma once

#include <chrono>
#include <thread>

namespace zv::testing {

// Polls `condition` until it holds or `limit` passes; gives whether it held.
// For a state that another thread or process brings about and that announces
// itself no other way (a file appearing, a child reaped). The limit is generous
// so that a loaded machine only slows the test down; a passing test never waits
// for it.
template <typename Condition>
[[nodiscard]] bool eventually(Condition condition,
                              std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace zv::testing
