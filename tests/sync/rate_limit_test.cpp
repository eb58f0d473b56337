// The download speed limit: one token bucket for all the downloads of a run.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "store/config.h"
#include "support/failure_text.h"
#include "sync/rate_limiter.h"
#include "sync/sync_world.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using sync_test::make_server;
using sync_test::make_version;
using sync_test::SyncWorld;

// A clock that moves only when someone sleeps on it.
struct SimulatedTime {
    Clock::time_point now{};
    LimiterClock clock() {
        return LimiterClock{
            .now = [this] { return now; },
            .sleep_for = [this](Clock::duration wait) { now += wait; },
        };
    }
};

// Records when each slice reaches the file.
class TimedSink final : public DownloadSink {
  public:
    explicit TimedSink(const SimulatedTime& time) : time_(time) {}
    std::expected<void, Failure> open(const BodyStart&) override { return {}; }
    std::expected<void, Failure> write(std::string_view chunk) override {
        arrivals.emplace_back(time_.now, chunk.size());
        return {};
    }
    std::vector<std::pair<Clock::time_point, std::size_t>> arrivals;

  private:
    const SimulatedTime& time_;
};

// The most bytes that arrived in any window of `span`, over all sinks.
std::uint64_t busiest_window(const std::vector<const TimedSink*>& sinks, Clock::duration span) {
    std::vector<std::pair<Clock::time_point, std::size_t>> all;
    for (const TimedSink* sink : sinks) {
        all.insert(all.end(), sink->arrivals.begin(), sink->arrivals.end());
    }
    std::ranges::sort(all);
    std::uint64_t best = 0;
    std::uint64_t in_window = 0;
    std::size_t first = 0;
    for (const auto& [at, bytes] : all) {
        in_window += bytes;
        while (all[first].first <= at - span) {
            in_window -= all[first].second;
            ++first;
        }
        best = std::max(best, in_window);
    }
    return best;
}

TEST(RateLimiter, FourTransfersTogetherStayWithinTenPercentOverAnyFiveSeconds) {
    // The network hands over chunks of all sizes up to the receive buffer (512 KiB).
    const std::size_t chunk_sizes[] = {std::size_t{512} * 1024, std::size_t{16} * 1024, 1,
                                       std::size_t{300} * 1024, 4096};
    for (const std::uint64_t kib : {1U, 512U, 5000U}) {
        SimulatedTime time;
        RateLimiter limiter(kib * 1024, time.clock());
        std::vector<TimedSink> files(4, TimedSink(time));
        std::vector<ThrottledSink> transfers;
        transfers.reserve(files.size());
        for (TimedSink& file : files) {
            transfers.emplace_back(file, &limiter);
        }
        const std::uint64_t rate = kib * 1024;
        // Twenty seconds' worth, the transfers taking turns.
        std::uint64_t sent = 0;
        for (std::size_t turn = 0; sent < rate * 20; ++turn) {
            const std::string chunk(chunk_sizes[turn % std::size(chunk_sizes)], 'x');
            ASSERT_TRUE(transfers[turn % transfers.size()].write(chunk));
            sent += chunk.size();
        }
        const std::vector<const TimedSink*> sinks{&files[0], &files[1], &files[2], &files[3]};
        const std::uint64_t busiest = busiest_window(sinks, 5s);
        EXPECT_LE(static_cast<double>(busiest), 1.10 * static_cast<double>(rate * 5)) << kib;
        // And it is a limit, not a brake: the whole took about as long as the rate says.
        const double seconds =
            std::chrono::duration<double>(time.now - Clock::time_point{}).count();
        EXPECT_NEAR(static_cast<double>(sent) / seconds, static_cast<double>(rate),
                    0.05 * static_cast<double>(rate))
            << kib;
    }
}

TEST(RateLimiter, NoLimiterPassesChunksWhole) {
    const SimulatedTime time;
    TimedSink file(time);
    ThrottledSink unlimited(file, nullptr);
    ASSERT_TRUE(unlimited.write(std::string(std::size_t{512} * 1024, 'x')));
    ASSERT_EQ(file.arrivals.size(), 1u);
    EXPECT_EQ(time.now, Clock::time_point{});
}

// Four versions of 256 KiB at a limit of 256 KiB/s must take at least about
// three seconds whatever the machine (a limit per transfer would let them
// through in one); only this lower bound is checked, as a slow machine only
// makes the run longer. The content arrives whole and checked.
TEST(RateLimit, AppliesToAllParallelDownloadsOfARunTogether) {
    SyncWorld world;
    std::vector<devserver::VersionRecord> versions;
    for (std::uint64_t id = 1; id <= 4; ++id) {
        versions.push_back(
            make_version(id, 1, "a", "v" + std::to_string(id) + ".bin", std::uint64_t{256} * 1024));
    }
    world.start_server({{make_server(1, "s")}, versions});
    {
        LocalDb db = world.db();
        ASSERT_TRUE(set_config(db, config_key::download_limit_kib, "256"));
    }
    const auto started = Clock::now();
    const SyncResult result = world.run();
    const auto took = Clock::now() - started;
    ASSERT_EQ(result.files_downloaded, 4) << result.message;
    ASSERT_EQ(result.errors, 0);
    // 1 MiB at 256 KiB/s is 4 s, less the one slice the bucket may hold.
    EXPECT_GE(took, 3500ms);
    for (std::uint64_t id = 1; id <= 4; ++id) {
        EXPECT_EQ(sync_test::read_file(world.sync_folder / "s/a/2024-05-01" /
                                       ("v" + std::to_string(id) + ".bin")),
                  devserver::version_content(id, std::uint64_t{256} * 1024));
    }
}

}  // namespace
}  // namespace zv
