/*
 * Threads draw indexes from one shared counter, so a slow step holds up only its own thread, and
 * each outcome lands in its index's slot.
 */
#include "sync/all_at_once.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace zv {

std::vector<std::expected<void, std::string>> all_at_once(
    std::size_t count, const std::function<std::expected<void, std::string>(std::size_t)>& step) {
    std::vector<std::expected<void, std::string>> outcomes(count);
    constexpr std::size_t kMostAtOnce = 16;
    const std::size_t helpers = std::min(count, kMostAtOnce);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            outcomes[i] = step(i);
        }
    };
    std::vector<std::thread> threads;
    // Starts at 1 because the caller runs work() too: a count of 3 starts two threads.
    for (std::size_t t = 1; t < helpers; ++t) {
        threads.emplace_back(work);
    }
    work();
    for (std::thread& thread : threads) {
        thread.join();
    }
    return outcomes;
}

}  // namespace zv
