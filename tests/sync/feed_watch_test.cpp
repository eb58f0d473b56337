// The watch on each backup feed over generated histories: its usual interval
// is the median of its newest gaps, it is late only past twice that plus an
// hour (26 hours while no interval is known), and times it cannot read or
// that lie far ahead play no part.

#include "sync/feed_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/utc_text.h"

namespace zv {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using std::chrono::sys_seconds;

// A fixed "now" for every case: 2024-06-01 12:00:00 UTC.
const sys_seconds now = std::chrono::sys_days{std::chrono::year{2024} / 6 / 1} + hours{12};

std::string iso(sys_seconds at) {
    return testing::utc_text(at);
}

// `count` backups, the newest `age` before now, each `gap` after the one before.
std::vector<std::string> every(seconds gap, int count, seconds age) {
    // Runs from the largest i down to 0, so the list is oldest first and its last entry is the
    // newest. For example, every(day, 3, hours{5}) gives the moments 53, 29 and 5 hours before
    // now. A count of 0 gives an empty list.
    std::vector<std::string> times;
    for (int i = count - 1; i >= 0; --i) {
        times.push_back(iso(now - age - i * gap));
    }
    return times;
}

// The server and app are fixed because the table test checks that they come through into the
// report unchanged.
FeedVersions feed_of(std::vector<std::string> created_at) {
    return FeedVersions{.server_id = 7,
                        .server_name = "db-1",
                        .app_name = "postgres",
                        .created_at = std::move(created_at)};
}

// A plain reference of the rule, written apart from the code under test:
// the median of the gaps between the newest 21 distinct backups.
std::optional<std::int64_t> reference_interval_minutes(std::vector<std::int64_t> backups_seconds) {
    // Newest first, so that the resize below drops the oldest backups and the differences further
    // down are positive.
    std::ranges::sort(backups_seconds, std::greater<>());
    // 21 backups have 20 gaps between them. Duplicates are not merged here: the caller has to pass
    // distinct backups.
    if (backups_seconds.size() > 21) {
        backups_seconds.resize(21);
    }
    // One backup has no gap, so there is no interval to learn.
    if (backups_seconds.size() < 2) {
        return std::nullopt;
    }
    std::vector<std::int64_t> gaps;
    for (std::size_t i = 1; i < backups_seconds.size(); ++i) {
        gaps.push_back(backups_seconds[i - 1] - backups_seconds[i]);
    }
    std::ranges::sort(gaps);
    const std::size_t n = gaps.size();
    // An even number of gaps takes the mean of the middle two: gaps of 60, 120, 240 and 600
    // seconds give 180.
    const std::int64_t median = n % 2 == 1 ? gaps[n / 2] : (gaps[n / 2 - 1] + gaps[n / 2]) / 2;
    // Rounds to the nearest minute, halves upwards: 89 seconds give 1 minute and 90 seconds give
    // 2.
    return (median + 30) / 60;
}

struct Case {
    const char* name;
    std::vector<std::string> created_at;
    // The text as it stood in the input, not a normalised form: the case with mixed forms expects
    // "2024-06-01T11:00Z" back without seconds.
    std::optional<std::string> newest;
    // Empty when fewer than two distinct backups can be read.
    std::optional<std::int64_t> interval_minutes;
    FeedState state;
    // Counted from the moment the next backup was due, not from the threshold, and cut down to
    // whole minutes. A daily feed whose newest backup is 49 hours and one second old is 25 hours
    // late. With no interval known a day is assumed, so 27 hours of silence give 3 hours. Empty
    // unless the feed is late.
    std::optional<std::int64_t> late_by_minutes;
};

TEST(FeedWatch, LearnsTheUsualIntervalAndTellsALateFeed) {
    const seconds day = hours{24};
    std::vector<std::string> irregular;  // gaps of 1 h, 5 h, 30 h cycling
    {
        // The newest 20 gaps hold seven of 1 hour, seven of 5 hours and six of 30 hours. The two
        // middle ones are both 5 hours, while the mean would be 11.1 hours, so the two rules give
        // clearly different answers.
        sys_seconds at = now - hours{2};
        const hours gaps[] = {hours{1}, hours{5}, hours{30}};
        for (int i = 0; i < 30; ++i) {
            irregular.push_back(iso(at));
            at -= gaps[i % 3];
        }
        std::ranges::reverse(irregular);
    }
    // The oldest of these regular backups is 175 hours old and the newest weekly one 181 hours, so
    // the seam between the two parts is a 6 hour gap as well.
    std::vector<std::string> long_regular_then_recent_change = every(hours{6}, 30, hours{1});
    // Older history at a weekly pace does not count: only the newest 20 gaps do.
    const auto weekly = every(hours{24 * 7}, 10, hours{1} + 30 * hours{6});
    // Goes in at the front because the weekly backups are older and the list runs oldest first.
    long_regular_then_recent_change.insert(long_regular_then_recent_change.begin(), weekly.begin(),
                                           weekly.end());
    // The odd texts are appended after the newest good time, so taking simply the last entry as
    // the newest would fail. Some have the right shape but an impossible value, such as 30
    // February or an offset of 25 hours.
    std::vector<std::string> with_odd_texts = every(day, 5, hours{3});
    for (const char* odd : {"", "unknown-date", "2024-02-30T10:00:00Z", "yesterday",
                            "2024-05-31T10:00:00+25:00", "1717243200"}) {
        with_odd_texts.emplace_back(odd);
    }
    std::vector<std::string> two_files_per_backup;
    for (const std::string& text : every(day, 6, hours{50})) {
        // The first 17 characters reach up to the colon before the seconds, so only the seconds
        // are replaced. This needs times on a full minute, which 50 hours before now is.
        two_files_per_backup.push_back(text);
        // The second file of the same backup, 20 seconds later.
        two_files_per_backup.push_back(text.substr(0, 17) + "20Z");
    }

    // The threshold is twice the interval plus an hour, so 49 hours for a daily feed, and an age
    // of exactly 49 hours is still on time. Files 20 seconds apart count as one backup, yet the
    // later one sets the newest time: at 30 hours less 20 seconds the feed is 359 whole minutes
    // late. In the mixed forms, 14:00+02:00 is 12:00 UTC, so the gaps are 24 and 23 hours and
    // their median is 23 hours 30 minutes.
    const Case cases[] = {
        {"daily, on time", every(day, 10, hours{5}), iso(now - hours{5}), 24 * 60,
         FeedState::on_time, std::nullopt},
        {"daily, exactly at the threshold", every(day, 10, 2 * day + hours{1}),
         iso(now - 2 * day - hours{1}), 24 * 60, FeedState::on_time, std::nullopt},
        {"daily, a second past it", every(day, 10, 2 * day + hours{1} + seconds{1}),
         iso(now - 2 * day - hours{1} - seconds{1}), 24 * 60, FeedState::late, 25 * 60},
        {"hourly, three hours quiet", every(hours{1}, 40, hours{3} + minutes{1}),
         iso(now - hours{3} - minutes{1}), 60, FeedState::late, 2 * 60 + 1},
        {"irregular: the median, not the mean", irregular, iso(now - hours{2}), 5 * 60,
         FeedState::on_time, std::nullopt},
        {"only the newest 20 gaps count", long_regular_then_recent_change, iso(now - hours{1}),
         6 * 60, FeedState::on_time, std::nullopt},
        {"one version, younger than 26 h",
         {iso(now - hours{25})},
         iso(now - hours{25}),
         std::nullopt,
         FeedState::on_time,
         std::nullopt},
        {"one version, older than 26 h",
         {iso(now - hours{27})},
         iso(now - hours{27}),
         std::nullopt,
         FeedState::late,
         3 * 60},
        {"two files of one backup are no interval",
         {iso(now - hours{30}), iso(now - hours{30} + seconds{20})},
         iso(now - hours{30} + seconds{20}),
         std::nullopt,
         FeedState::late,
         6 * 60 - 1},
        {"several files per backup", two_files_per_backup, two_files_per_backup.back(), 24 * 60,
         FeedState::late, 26 * 60 - 1},
        {"no versions", {}, std::nullopt, std::nullopt, FeedState::unknown, std::nullopt},
        {"only unreadable times",
         {"", "unknown-date", "01/05/2024"},
         std::nullopt,
         std::nullopt,
         FeedState::unknown,
         std::nullopt},
        {"odd texts beside good ones play no part", with_odd_texts, iso(now - hours{3}), 24 * 60,
         FeedState::on_time, std::nullopt},
        {"other forms of the same moment",
         {"2024-05-30 12:00:00", "2024-05-31T14:00:00+02:00", "2024-06-01T11:00Z"},
         "2024-06-01T11:00Z",
         23 * 60 + 30,
         FeedState::on_time,
         std::nullopt},
        {"a server clock a few hours ahead is on time",
         {iso(now - day + hours{3}), iso(now + hours{3})},
         iso(now + hours{3}),
         24 * 60,
         FeedState::on_time,
         std::nullopt},
        {"a time years ahead is unknown, the others still count",
         {iso(now - hours{60}), iso(now - hours{36}), "2099-01-01T00:00:00Z"},
         iso(now - hours{36}),
         24 * 60,
         FeedState::on_time,
         std::nullopt},
        {"a time only years ahead is unknown",
         {"2099-01-01T00:00:00Z"},
         std::nullopt,
         std::nullopt,
         FeedState::unknown,
         std::nullopt},
        {"unsorted history",
         {iso(now - hours{2}), iso(now - hours{50}), iso(now - hours{26})},
         iso(now - hours{2}),
         24 * 60,
         FeedState::on_time,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FeedReport report = watch_feed(feed_of(c.created_at), now);
        EXPECT_EQ(report.server_id, 7);
        EXPECT_EQ(report.server_name, "db-1");
        EXPECT_EQ(report.app_name, "postgres");
        EXPECT_EQ(report.newest_created_at, c.newest);
        EXPECT_EQ(report.usual_interval_minutes, c.interval_minutes);
        EXPECT_EQ(feed_state_name(report.state), feed_state_name(c.state));
        EXPECT_EQ(report.late_by_minutes, c.late_by_minutes);
    }
}

// Random histories against the plain reference: every interval it learns is
// the median it should be, and the state follows the rule from it.
TEST(FeedWatch, AgreesWithAPlainReferenceOverGeneratedHistories) {
    // A fixed start makes the same histories come up in each run, so a failing round can be
    // repeated. It must not be zero, because shifts and exclusive-ors of zero give zero for good.
    std::uint64_t seed = 0x9e3779b97f4a7c15ULL;
    const auto next = [&seed](std::uint64_t bound) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed % bound;
    };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        // From 0 to 39 backups, so some histories are empty and others are longer than the 21 that
        // count.
        const std::size_t count = next(40);
        std::vector<std::string> texts;
        // Each generated moment is a backup of its own: the gaps of at least 120 seconds keep the
        // watch from joining two of them as files of one backup, which the reference would not do.
        std::vector<std::int64_t> distinct_seconds;
        // The newest backup is up to four days old, which puts feeds on both sides of the
        // threshold.
        sys_seconds at = now - seconds{static_cast<std::int64_t>(next(std::uint64_t{4} * 86400))};
        for (std::size_t i = 0; i < count; ++i) {
            texts.push_back(iso(at));
            distinct_seconds.push_back(at.time_since_epoch().count());
            // Gaps of at least two minutes, up to three days.
            at -= seconds{120 + static_cast<std::int64_t>(next(std::uint64_t{3} * 86400))};
        }
        std::ranges::reverse(texts);
        const FeedReport report = watch_feed(feed_of(texts), now);
        const auto interval = reference_interval_minutes(distinct_seconds);
        EXPECT_EQ(report.usual_interval_minutes, interval);
        // Leaves the round early, as the maximum of an empty list must not be dereferenced below.
        if (count == 0) {
            EXPECT_EQ(report.state, FeedState::unknown);
            continue;
        }
        const std::int64_t newest = *std::ranges::max_element(distinct_seconds);
        const std::int64_t age = now.time_since_epoch().count() - newest;
        EXPECT_EQ(report.newest_created_at, iso(sys_seconds{seconds{newest}}));
        // The reference's minutes are rounded: compare the threshold in
        // minutes with a minute of slack either way only where it matters.
        const std::int64_t threshold =
            interval ? 2 * *interval * 60 + 3600 : std::int64_t{26} * 3600;
        // The interval is off by at most 30 seconds through rounding, and the threshold doubles
        // it, so it is off by about a minute. Ages within 120 seconds of the threshold are left
        // unchecked for that reason.
        if (age < threshold - 120) {
            EXPECT_EQ(report.state, FeedState::on_time) << age;
        } else if (age > threshold + 120) {
            EXPECT_EQ(report.state, FeedState::late) << age;
            EXPECT_TRUE(report.late_by_minutes.has_value());
        }
    }
}

// No feed has more than one version, so the 26 hour limit applies: feed 4 at 90 hours and feed 3
// at 30 hours are late, by 66 and 6 hours. The feeds on time follow, with 5 ahead of 1 although it
// comes later in the input. Feed 2 has no versions and its state is unknown, which puts it last.
TEST(FeedWatch, LateFeedsComeFirstMostOverdueFirst) {
    const std::vector<FeedVersions> feeds = {
        {.server_id = 1, .server_name = "b", .app_name = "x", .created_at = {iso(now - hours{1})}},
        {.server_id = 2, .server_name = "a", .app_name = "x", .created_at = {}},
        {.server_id = 3, .server_name = "c", .app_name = "x", .created_at = {iso(now - hours{30})}},
        {.server_id = 4, .server_name = "d", .app_name = "x", .created_at = {iso(now - hours{90})}},
        {.server_id = 5, .server_name = "a", .app_name = "y", .created_at = {iso(now - hours{2})}},
    };
    std::vector<std::int64_t> order;
    for (const FeedReport& report : watch_feeds(feeds, now)) {
        order.push_back(report.server_id);
    }
    EXPECT_EQ(order, (std::vector<std::int64_t>{4, 3, 5, 1, 2}));
}

}  // namespace
}  // namespace zv
