// Which old versions a retention policy removes and why it keeps each other
// one, over generated histories of 400 days compared with a plain reference
// calculation, and the guardrails that no policy may cross: the newest N, a
// late feed, a time that cannot be read.

#include "sync/retention_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/utc_text.h"
#include "sync/server_time.h"

namespace zv {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::sys_days;
using std::chrono::sys_seconds;

// 2024-06-01 22:00 UTC, a Saturday. Every generated time counts back from this fixed instant, so
// results don't depend on the day the tests run.
const sys_seconds newest_time = sys_days{std::chrono::year{2024} / 6 / 1} + hours{22};

// The row id and the version_id differ by 1000, so a plan that reported one for the other would
// fail the id comparisons below. Copies weigh 100 bytes and have status "ok" unless a test says
// otherwise.
RetentionVersion version_at(std::int64_t id, std::optional<std::string> created_at,
                            std::int64_t size = 100) {
    return RetentionVersion{.id = id,
                            .version_id = id + 1000,
                            .created_at = std::move(created_at),
                            .file_size = size,
                            .local_path = "/sync/s/a/" + std::to_string(id),
                            .status = "ok"};
}

// A backup roughly every 17 hours (so some days hold two, some none) for 400
// days, newest first in id order reversed: id 1 is the oldest.
RetentionFeed generated_feed(std::int64_t server_id, std::int64_t first_id) {
    RetentionFeed feed{.server_id = server_id, .app_name = "db", .late = false, .versions = {}};
    // Integer division: 9600 hours / 17 gives 564 versions. With first_id 1 the ids run from 1 to
    // 564, and tests use versions.size() as the id of the newest.
    const int count = 400 * 24 / 17;
    for (int i = 0; i < count; ++i) {
        // The last i has factor 0 and lands on newest_time; i = 0 lies 563 * 17 = 9571 hours
        // earlier, on 2023-04-30 at 03:00. Ids thus rise with time, which lets the tests check age
        // order by comparing ids.
        const sys_seconds at = newest_time - hours{17} * (count - 1 - i);
        feed.versions.push_back(version_at(first_id + i, testing::utc_text(at)));
    }
    return feed;
}

// The C library's own calendar names for `day` (strftime, in UTC).
std::string calendar_text(const char* format, sys_days day) {
    const std::time_t at = std::chrono::system_clock::to_time_t(day);
    std::tm parts{};
    // gmtime_r rather than localtime_r: the time zone of the machine must not move a midnight into
    // the day before.
    gmtime_r(&at, &parts);
    char text[32];
    // strftime returns the length without the terminator, or 0 if the text does not fit. The
    // formats used here need at most 10 characters, as in "2024-06-01".
    const std::size_t length = std::strftime(text, sizeof text, format, &parts);
    return {text, length};
}

// The reference: what a person would work out with a calendar, one rule at a
// time, without the planner's indexes.
std::map<std::int64_t, std::string> reference_keep(const RetentionFeed& feed,
                                                   const RetentionSettings& settings) {
    // Points into the feed's versions, so the feed must outlive the calculation and stay unchanged
    // during it.
    struct Dated {
        const RetentionVersion* version;
        sys_seconds at;
    };
    std::vector<Dated> dated;
    dated.reserve(feed.versions.size());
    for (const RetentionVersion& version : feed.versions) {
        // Both dereferences need a created_at that is present and readable. Generated feeds meet
        // that; a feed with unknown times must not be passed to this reference.
        dated.push_back(Dated{&version, *parse_server_time(*version.created_at)});
    }
    // Newest first, so in the loops below the first match within a period is also the newest copy
    // of that period.
    std::sort(dated.begin(), dated.end(),
              [](const Dated& a, const Dated& b) { return a.at > b.at; });
    std::map<std::int64_t, std::string> keep;
    for (std::size_t i = 0; i < dated.size() && i < settings.keep_last; ++i) {
        // emplace leaves an existing entry alone, so the first rule to claim a version names its
        // reason: newest, then daily, weekly, monthly. The order of these blocks is therefore part
        // of the expected result. The number in the text is the setting, not the rank: with
        // keep_last 3 all three say "newest 3".
        keep.emplace(dated[i].version->id, "newest " + std::to_string(settings.keep_last));
    }
    // Windows are counted back from the newest version, not from the current time. front() needs
    // at least one version in the feed.
    const sys_days newest_day = std::chrono::floor<days>(dated.front().at);
    // The window counts calendar days, not copies: keep_daily 7 covers 2024-06-01 back to
    // 2024-05-26. A version already kept as one of the newest still uses up its day, because the
    // loop breaks after the emplace even when that changed nothing.
    for (std::uint32_t back = 0; back < settings.keep_daily; ++back) {
        const sys_days day = newest_day - days{back};
        for (const Dated& each : dated) {
            if (std::chrono::floor<days>(each.at) == day) {
                keep.emplace(each.version->id, "daily " + calendar_text("%F", day));
                break;
            }
        }
    }
    // A week is named by ISO 8601 (%G-W%V) and starts on Monday.
    const auto monday_of = [](sys_days day) {
        // Subtracting weekdays gives 0 to 6 days, wrapping around the week: Saturday 2024-06-01
        // goes back 5 days to 2024-05-27, and a Sunday goes back 6 rather than forward 1.
        return day - (std::chrono::weekday{day} - std::chrono::Monday);
    };
    for (std::uint32_t back = 0; back < settings.keep_weekly; ++back) {
        const sys_days monday = monday_of(newest_day) - days{7 * back};
        for (const Dated& each : dated) {
            if (monday_of(std::chrono::floor<days>(each.at)) == monday) {
                // %G is the year the ISO week belongs to, which can differ from the calendar year
                // around New Year; %Y here would name some weeks wrongly.
                keep.emplace(each.version->id, "weekly " + calendar_text("%G-W%V", monday));
                break;
            }
        }
    }
    const std::chrono::year_month newest_month{std::chrono::year_month_day{newest_day}.year(),
                                               std::chrono::year_month_day{newest_day}.month()};
    for (std::uint32_t back = 0; back < settings.keep_monthly; ++back) {
        // year_month arithmetic carries over the year: 2024-06 less 6 months is 2023-12. Going
        // back by a number of days instead could skip or repeat a month.
        const std::chrono::year_month month = newest_month - std::chrono::months{back};
        for (const Dated& each : dated) {
            const std::chrono::year_month_day day{std::chrono::floor<days>(each.at)};
            if (day.year() == month.year() && day.month() == month.month()) {
                keep.emplace(each.version->id,
                             "monthly " + calendar_text("%Y-%m", sys_days{month / 1}));
                break;
            }
        }
    }
    return keep;
}

// Turns the keep list into a map so that its order does not matter in comparisons. Ids must be
// unique across the feeds, since a second entry with the same id would be dropped.
std::map<std::int64_t, std::string> kept_of(const RetentionPlan& plan) {
    std::map<std::int64_t, std::string> kept;
    for (const RetentionEntry& entry : plan.keep) {
        kept.emplace(entry.id, entry.reason);
    }
    return kept;
}

TEST(RetentionPolicy, AgreesWithTheCalendarForEveryPolicy) {
    // The table includes windows longer than the history: 60 weeks, 24 months and 600 newest
    // against 564 versions. Periods without a copy must add nothing. keep_last is at least 1
    // throughout, because the reference takes 0 literally while the planner still keeps one.
    const std::vector<RetentionSettings> policies{
        {.enabled = true, .keep_last = 1},
        {.enabled = true, .keep_last = 3},
        {.enabled = true, .keep_last = 3, .keep_daily = 7},
        {.enabled = true, .keep_last = 2, .keep_daily = 14, .keep_weekly = 8},
        {.enabled = true, .keep_last = 5, .keep_daily = 7, .keep_weekly = 4, .keep_monthly = 12},
        {.enabled = true, .keep_last = 1, .keep_weekly = 60},
        {.enabled = true, .keep_last = 1, .keep_monthly = 24},
        {.enabled = true, .keep_last = 600},
    };
    const std::vector<RetentionFeed> feeds{generated_feed(1, 1)};
    for (const RetentionSettings& policy : policies) {
        SCOPED_TRACE("last " + std::to_string(policy.keep_last) + " daily " +
                     std::to_string(policy.keep_daily) + " weekly " +
                     std::to_string(policy.keep_weekly) + " monthly " +
                     std::to_string(policy.keep_monthly));
        const RetentionPlan plan = plan_retention(feeds, policy);
        const auto expected = reference_keep(feeds[0], policy);
        EXPECT_EQ(kept_of(plan), expected);
        // Every generated version is "ok", so each belongs in one of the two lists; the sum
        // catches a version that was lost or listed twice.
        EXPECT_EQ(plan.keep.size() + plan.remove.size(), feeds[0].versions.size());
        for (const RetentionEntry& removed : plan.remove) {
            EXPECT_FALSE(expected.contains(removed.id)) << removed.id;
            EXPECT_EQ(removed.reason, "");
        }
        // Oldest first: the order in which a budget or a person would let them go.
        EXPECT_TRUE(std::is_sorted(
            plan.remove.begin(), plan.remove.end(),
            [](const RetentionEntry& a, const RetentionEntry& b) { return a.id < b.id; }));
    }
}

TEST(RetentionPolicy, NamesPeriodsAsTheCalendarDoes) {
    // 2024-05-01 is a Wednesday of ISO week 18; 2021-01-01 belongs to 2020's week 53.
    const struct Case {
        std::string created_at;
        RetentionSettings policy;
        // How far after the case's version the newest one lies: enough to reach the next day, week
        // or month, but no further than a window of 2 still covers.
        int newest_after_days;
        std::string reason;
    } cases[] = {
        {"2024-05-01T09:00:00Z",
         {.enabled = true, .keep_last = 1, .keep_daily = 2},
         1,
         "daily 2024-05-01"},
        {"2024-05-01 09:00:00",
         {.enabled = true, .keep_last = 1, .keep_weekly = 2},
         7,
         "weekly 2024-W18"},
        {"2024-05-01T23:30:00-02:00",
         {.enabled = true, .keep_last = 1, .keep_daily = 2},
         1,
         "daily 2024-05-02"},
        {"2021-01-01T00:00:00Z",
         {.enabled = true, .keep_last = 1, .keep_weekly = 2},
         7,
         "weekly 2020-W53"},
        {"2024-12-30T00:00:00Z",
         {.enabled = true, .keep_last = 1, .keep_weekly = 2},
         7,
         "weekly 2025-W01"},
        {"2024-05-31", {.enabled = true, .keep_last = 1, .keep_monthly = 2}, 1, "monthly 2024-05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.created_at);
        // The newest version of the feed lies in the next period: the case's
        // version is the only one in its own, inside the window of 2.
        const sys_seconds at = *parse_server_time(c.created_at);
        // Version 2 takes the single keep_last place, so version 1 can stay only through its
        // period. For "2024-05-01T23:30:00-02:00" the UTC time is 01:30 on May 2 and the newest
        // falls on May 3, hence "daily 2024-05-02".
        const RetentionFeed feed{
            .server_id = 1,
            .app_name = "db",
            .late = false,
            .versions = {version_at(1, c.created_at),
                         version_at(2, testing::utc_text(at + days{c.newest_after_days}))}};
        const RetentionPlan plan = plan_retention(std::span(&feed, 1), c.policy);
        // Indexing gives an empty reason if version 1 was not kept, which fails the comparison
        // instead of throwing.
        EXPECT_EQ(kept_of(plan)[1], c.reason);
    }
}

TEST(RetentionPolicy, DisabledKeepsEverythingWithoutReasons) {
    // The second feed starts at id 10000, clear of the first one's 1 to 564. Both hold the same
    // number of versions, hence the factor 2 below.
    const std::vector<RetentionFeed> feeds{generated_feed(1, 1), generated_feed(2, 10000)};
    const RetentionPlan plan = plan_retention(
        feeds, RetentionSettings{.enabled = false, .keep_last = 1, .max_folder_mib = 1});
    EXPECT_TRUE(plan.remove.empty());
    EXPECT_EQ(plan.keep.size(), feeds[0].versions.size() * 2);
}

TEST(RetentionPolicy, ALateFeedLosesNothingByAge) {
    RetentionFeed late = generated_feed(1, 1);
    late.late = true;
    const RetentionPlan plan = plan_retention(
        std::span(&late, 1),
        RetentionSettings{.enabled = true, .keep_last = 2, .keep_daily = 3, .max_folder_mib = 1});
    EXPECT_TRUE(plan.remove.empty());
    const auto kept = kept_of(plan);
    EXPECT_EQ(kept.at(static_cast<std::int64_t>(late.versions.size())), "newest 2");
    // Version 1 is over a year older than the newest and outside both windows, so only the late
    // flag keeps it.
    EXPECT_EQ(kept.at(1), "feed late");
}

TEST(RetentionPolicy, UnknownTimesAreNeverRemovedAndComeAfterKnownOnes) {
    const RetentionFeed feed{
        .server_id = 1,
        .app_name = "db",
        .late = false,
        .versions = {version_at(1, std::nullopt), version_at(2, "unknown-date"),
                     version_at(3, "2024-05-01T10:00:00Z"), version_at(4, "2024-04-01T10:00:00Z"),
                     version_at(5, "yesterday")}};
    // Version 5 is last in the list but has no readable time, so it must not take the one newest
    // place from version 3. Version 4 is the only one both dated and outside the policy.
    const RetentionPlan plan =
        plan_retention(std::span(&feed, 1),
                       RetentionSettings{.enabled = true, .keep_last = 1, .max_folder_mib = 1});
    const std::map<std::int64_t, std::string> expected{
        {1, "date unknown"}, {2, "date unknown"}, {3, "newest 1"}, {5, "date unknown"}};
    EXPECT_EQ(kept_of(plan), expected);
    ASSERT_EQ(plan.remove.size(), 1U);
    EXPECT_EQ(plan.remove[0].id, 4);
}

TEST(RetentionPolicy, OnlyVersionsHoldingAFileAreWeighed) {
    RetentionFeed feed{.server_id = 1, .app_name = "db", .late = false, .versions = {}};
    for (const auto& [id, status] : std::vector<std::pair<int, std::string>>{
             {1, "ok"}, {2, "pruned"}, {3, "missing"}, {4, "ok"}, {5, "damaged"}, {6, "ok"}}) {
        feed.versions.push_back(version_at(id, "2024-05-0" + std::to_string(id) + "T10:00:00Z"));
        feed.versions.back().status = status;
    }
    const RetentionPlan plan =
        plan_retention(std::span(&feed, 1), RetentionSettings{.enabled = true, .keep_last = 2});
    // A missing or damaged newer copy is no good copy: the newest two ok ones stay.
    const std::map<std::int64_t, std::string> expected{{4, "newest 2"}, {6, "newest 2"}};
    EXPECT_EQ(kept_of(plan), expected);
    // Versions 2, 3 and 5 appear in neither list. Version 5 is newer than 4 yet does not use up
    // one of the two places.
    ASSERT_EQ(plan.remove.size(), 1U);
    EXPECT_EQ(plan.remove[0].id, 1);
}

TEST(RetentionPolicy, TheBudgetTakesTheOldestPeriodCopiesAcrossFeedsNeverTheNewest) {
    constexpr std::int64_t mib = std::int64_t{1024} * 1024;
    // Two feeds, one version a day for 10 days, 1 MiB each; feed 2 a day behind.
    std::vector<RetentionFeed> feeds;
    for (std::int64_t server = 1; server <= 2; ++server) {
        RetentionFeed feed{.server_id = server, .app_name = "db", .late = false, .versions = {}};
        for (int day = 0; day < 10; ++day) {
            // Feed 1 runs from May 23 to June 1 and feed 2 from May 22 to May 31. Version 201
            // therefore has the same time as 100, 202 the same as 101, and so on.
            const sys_seconds at = newest_time - days{9 - day} - days{server - 1};
            feed.versions.push_back(version_at((server * 100) + day, testing::utc_text(at), mib));
        }
        feeds.push_back(std::move(feed));
    }
    // keep_daily 10 covers each feed's whole history, so the periods alone would remove nothing
    // and every removal comes from the budget.
    const RetentionSettings policy{
        .enabled = true, .keep_last = 2, .keep_daily = 10, .max_folder_mib = 9};
    const RetentionPlan plan = plan_retention(feeds, policy);
    std::int64_t kept_bytes = 0;
    for (const RetentionEntry& entry : plan.keep) {
        kept_bytes += entry.file_size;
    }
    EXPECT_LE(kept_bytes, 9 * mib);
    // 20 MiB kept by the policy, 9 allowed: the 11 oldest daily copies go,
    // feed 2's (a day older each) before feed 1's of the same place.
    std::vector<std::int64_t> removed;
    removed.reserve(plan.remove.size());
    for (const RetentionEntry& entry : plan.remove) {
        removed.push_back(entry.id);
    }
    // Oldest first across both feeds; where two times are equal, feed 1's version goes first, as
    // 100 before 201. After these 11 the remaining 105 to 109 and 206 to 209 weigh exactly 9 MiB,
    // which is within the budget.
    const std::vector<std::int64_t> expected{200, 100, 201, 101, 202, 102, 203, 103, 204, 104, 205};
    EXPECT_EQ(removed, expected);

    // A budget smaller than the newest N removes only what it may.
    const RetentionPlan tight = plan_retention(
        feeds,
        RetentionSettings{.enabled = true, .keep_last = 2, .keep_daily = 10, .max_folder_mib = 1});
    // Two newest from each of two feeds: 4 MiB stay although the budget is 1 MiB, because
    // keep_last outranks it.
    EXPECT_EQ(tight.keep.size(), 4U);
    for (const RetentionEntry& entry : tight.keep) {
        EXPECT_EQ(entry.reason, "newest 2");
    }
}

TEST(RetentionPolicy, KeepLastOfZeroStillKeepsTheNewest) {
    const RetentionFeed feed = generated_feed(1, 1);
    const RetentionPlan plan =
        plan_retention(std::span(&feed, 1), RetentionSettings{.enabled = true, .keep_last = 0});
    ASSERT_EQ(plan.keep.size(), 1U);
    EXPECT_EQ(plan.keep[0].id, static_cast<std::int64_t>(feed.versions.size()));
    // The reason shows the number actually applied, 1, not the 0 that was set.
    EXPECT_EQ(plan.keep[0].reason, "newest 1");
}

}  // namespace
}  // namespace zv
