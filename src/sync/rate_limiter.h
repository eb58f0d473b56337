#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "api/download_sink.h"
#include "platform/env.h"
#include "platform/stop_signal.h"

namespace zv {

// The time a limiter reads and waits on: the run's Env in the program, a
// simulated clock in tests.
struct LimiterClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::steady_clock::duration)> sleep_for;
};

// The steady clock of `system` and its sleeps; `system` must outlive the clock.
[[nodiscard]] LimiterClock limiter_clock(const Env& system);

// A token bucket shared by every download of one run, so that the limit holds
// for all of them together (a per-connection limit would let four transfers
// take four times as much). Tokens are bytes; they come at bytes_per_second
// and at most slice_bytes() of them are saved up while nobody takes them.
// take() waits until its bytes fit. With takes of at most slice_bytes(), the
// bytes let through in any span of time T stay below
// bytes_per_second × T + 2 × slice_bytes(), i.e. within 10 % over any 5 s.
// Once `stop` (when given) is requested, take() no longer waits: the bytes of a
// stopped run's transfers reach their files at once, and the transfers end.
// Thread-safe; the clock must outlive the limiter.
class RateLimiter {
  public:
    RateLimiter(std::uint64_t bytes_per_second, LimiterClock clock,
                std::shared_ptr<const StopSignal> stop = {});

    // Blocks until `bytes` may pass (at once while the bucket holds them, or
    // once stop is requested).
    void take(std::uint64_t bytes);

    // The most one take should ask for: 1/20 s worth of the rate, at least 512 bytes.
    [[nodiscard]] std::uint64_t slice_bytes() const { return slice_; }

  private:
    const double rate_;  // bytes per second
    const std::uint64_t slice_;
    const LimiterClock clock_;
    const std::shared_ptr<const StopSignal> stop_;

    // Guarded by mutex_: the bucket's level (negative while takers wait for
    // bytes already promised) and when it was last filled.
    std::mutex mutex_;
    double tokens_ = 0;
    std::chrono::steady_clock::time_point filled_at_;
};

// A sink that passes each chunk on to `inner` in slices of the limiter's
// slice_bytes(), each slice once the limiter lets it through; `limiter` null
// passes everything at once. Both must outlive the sink.
class ThrottledSink final : public DownloadSink {
  public:
    ThrottledSink(DownloadSink& inner, RateLimiter* limiter) : inner_(inner), limiter_(limiter) {}

    [[nodiscard]] std::uint64_t held_bytes() const override { return inner_.held_bytes(); }
    [[nodiscard]] std::optional<std::string> held_validator() const override {
        return inner_.held_validator();
    }
    [[nodiscard]] std::expected<void, Failure> open(const BodyStart& start) override {
        return inner_.open(start);
    }
    [[nodiscard]] std::expected<void, Failure> write(std::string_view chunk) override;

  private:
    DownloadSink& inner_;
    RateLimiter* limiter_;
};

}  // namespace zv
