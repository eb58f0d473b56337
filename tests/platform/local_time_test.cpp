/*
 * Checks the text form of local times: fixed instants in chosen zones, the shape of the current
 * time, and calls from several threads at once. The zone is process-wide state, so the fixture
 * saves and restores TZ, and tests set it before starting threads.
 */
#include "platform/local_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace zv {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// Lets a test choose the time zone (TZ) and restores the previous one after.
class LocalTimeTest : public ::testing::Test {
  protected:
    LocalTimeTest() {
        // Copied into a string because later setenv calls may invalidate the pointer from getenv.
        // It stays empty when TZ was unset, so the destructor knows to unset it again.
        if (const char* zone = std::getenv("TZ")) {
            saved_ = zone;
        }
    }
    // NOLINTBEGIN(concurrency-mt-unsafe): the zone changes only while no other
    // thread of the test runs.
    ~LocalTimeTest() override {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    static void use_zone(const char* zone) {
        setenv("TZ", zone, 1);
        // Changing TZ alone need not affect later conversions; tzset makes the C library read it
        // again.
        tzset();
    }
    // NOLINTEND(concurrency-mt-unsafe)

  private:
    std::optional<std::string> saved_;
};

TEST_F(LocalTimeTest, FormatsInTheLocalZone) {
    struct Case {
        const char* zone;
        std::int64_t epoch;
        const char* want;
    };
    // In POSIX zone strings the number is what is added to local time to reach UTC, so "CET-1" is
    // an hour ahead and "EST5" five behind: epoch 0 becomes 19:00 the day before.
    const Case cases[] = {
        {"UTC0", 0, "1970-01-01 00:00:00"},          {"CET-1", 0, "1970-01-01 01:00:00"},
        {"EST5", 0, "1969-12-31 19:00:00"},          {"UTC0", 1714572189, "2024-05-01 14:03:09"},
        {"UTC0", 4102444799, "2099-12-31 23:59:59"},
    };
    for (const Case& c : cases) {
        use_zone(c.zone);
        EXPECT_EQ(format_local_time(system_clock::time_point(seconds(c.epoch))), c.want)
            << c.zone << " " << c.epoch;
    }
}

TEST_F(LocalTimeTest, NowHasTheFixedForm) {
    EXPECT_TRUE(
        std::regex_match(local_time_now(), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
}

TEST_F(LocalTimeTest, ConcurrentCallersGetTheirOwnResults) {
    use_zone("UTC0");
    // A formatter sharing a static buffer (localtime) would hand some threads
    // another thread's time.
    std::vector<std::thread> threads;
    threads.reserve(4);
    // One slot per thread, so the counters need no lock; they are read only after the joins.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &wrong] {
            // Each thread gets a different instant, so a mixed-up result shows as a mismatch;
            // thread 0 uses 365 days, 1971-01-01 00:00:00.
            const auto when = system_clock::time_point(seconds(86400LL * 365 * (t + 1)));
            const std::string want = format_local_time(when);
            for (int i = 0; i < 2000; ++i) {
                if (format_local_time(when) != want) {
                    ++wrong[static_cast<std::size_t>(t)];
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace zv
