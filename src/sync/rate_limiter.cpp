/*
 * Holds transfers to a byte rate by letting each taker book its bytes at once, into debt if need
 * be, and then sleep until the rate has paid that debt. Given a limiter, ThrottledSink cuts a
 * chunk into slices and takes each one before writing it on. The bucket's level is shared under a
 * mutex, but the sleeping is done outside it.
 */
#include "sync/rate_limiter.h"

#include <algorithm>
#include <utility>

namespace zv {

LimiterClock limiter_clock(const Env& system) {
    return LimiterClock{
        .now = [&system] { return system.steady_now(); },
        .sleep_for =
            [&system](std::chrono::steady_clock::duration wait) { system.sleep_for(wait); },
    };
}

// A rate of 0 counts as 1, since take() divides by it. The bucket starts empty, so a take right
// after construction waits too: at 1,000,000 bytes per second a slice is 50,000 bytes and costs
// 0.05 s.
RateLimiter::RateLimiter(std::uint64_t bytes_per_second, LimiterClock clock,
                         std::shared_ptr<const StopSignal> stop)
    : rate_(static_cast<double>(std::max<std::uint64_t>(bytes_per_second, 1))),
      slice_(std::max<std::uint64_t>(bytes_per_second / 20, 512)),
      clock_(std::move(clock)),
      stop_(std::move(stop)),
      filled_at_(clock_.now()) {}

void RateLimiter::take(std::uint64_t bytes) {
    if (stop_ && stop_->requested()) {
        return;
    }
    std::chrono::duration<double> wait{0};
    {
        const std::lock_guard lock(mutex_);
        const auto now = clock_.now();
        const std::chrono::duration<double> elapsed = now - filled_at_;
        filled_at_ = now;
        tokens_ = std::min(tokens_ + elapsed.count() * rate_, static_cast<double>(slice_));
        tokens_ -= static_cast<double>(bytes);
        // A negative level is owed: this taker waits until the rate has paid
        // it back, and so does every later one behind it.
        if (tokens_ < 0) {
            wait = std::chrono::duration<double>(-tokens_ / rate_);
        }
    }
    // Slept without the lock, so that others can book meanwhile; rounding up keeps a taker from
    // waking before its bytes are paid for.
    if (wait.count() > 0) {
        clock_.sleep_for(std::chrono::ceil<std::chrono::steady_clock::duration>(wait));
    }
}

std::expected<void, Failure> ThrottledSink::write(std::string_view chunk) {
    if (limiter_ == nullptr) {
        return inner_.write(chunk);
    }
    const auto slice = static_cast<std::size_t>(limiter_->slice_bytes());
    while (!chunk.empty()) {
        const std::string_view part = chunk.substr(0, slice);
        limiter_->take(part.size());
        if (auto written = inner_.write(part); !written) {
            return written;
        }
        chunk.remove_prefix(part.size());
    }
    return {};
}

}  // namespace zv
