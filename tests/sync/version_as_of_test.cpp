// Finding the newest version as of a moment a person typed: the typed text
// read on a wall clock two hours ahead of UTC, the versions' created_at
// texts read as the server writes them (odd ones included), and the store's
// index ordering both.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/local_db.h"
#include "store/records.h"
#include "store/version_timeline.h"
#include "support/scoped_data_folders.h"
#include "sync/as_of_time.h"
#include "sync/server_time.h"

namespace zv {
namespace {

using namespace std::chrono;

// A zone two hours ahead of UTC all year.
std::optional<sys_seconds> two_hours_ahead(local_seconds reading) {
    return sys_seconds{reading.time_since_epoch()} - hours{2};
}

sys_seconds utc(int year, unsigned month, unsigned day, int hour = 0, int minute = 0,
                int second = 0) {
    return sys_days{year_month_day{std::chrono::year{year}, std::chrono::month{month},
                                   std::chrono::day{day}}} +
           hours{hour} + minutes{minute} + seconds{second};
}

TEST(AsOfTime, ReadsTheLastSecondOfWhatTheTextNames) {
    struct Case {
        std::string text;
        sys_seconds moment;
    };
    const std::vector<Case> cases{
        // A day alone takes in the whole local day.
        {"2024-05-01", utc(2024, 5, 1, 21, 59, 59)},
        {" 2024-05-01 ", utc(2024, 5, 1, 21, 59, 59)},
        // A minute takes in its seconds.
        {"2024-05-01 10:00", utc(2024, 5, 1, 8, 0, 59)},
        {"2024-05-01T10:00", utc(2024, 5, 1, 8, 0, 59)},
        {"2024-05-01t00:00", utc(2024, 4, 30, 22, 0, 59)},
        {"2024-05-01 10:00:30", utc(2024, 5, 1, 8, 0, 30)},
        {"2024-12-31 23:59", utc(2024, 12, 31, 21, 59, 59)},
        {"2024-02-29", utc(2024, 2, 29, 21, 59, 59)},
        // A zone names the moment itself.
        {"2024-05-01T10:00Z", utc(2024, 5, 1, 10, 0, 59)},
        {"2024-05-01T10:00:00+02:00", utc(2024, 5, 1, 8, 0, 0)},
        {"2024-05-01T10:00:00-0130", utc(2024, 5, 1, 11, 30, 0)},
    };
    for (const Case& c : cases) {
        const auto read = read_as_of_time(c.text, two_hours_ahead);
        ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().text;
        EXPECT_EQ(*read, c.moment) << c.text;
    }
}

TEST(AsOfTime, RefusesWhatNamesNoMomentWithTheFormToUse) {
    for (const std::string text : {"", "yesterday", "2023-02-29", "2024-13-01", "2024-05-01 24:00",
                                   "01/05/2024", "2024-05-01 10", "2024-05-01 10:00 tomorrow"}) {
        const auto read = read_as_of_time(text, two_hours_ahead);
        ASSERT_FALSE(read.has_value()) << text;
        EXPECT_EQ(read.error().text,
                  "Cannot read the date \"" + text + "\": use YYYY-MM-DD or YYYY-MM-DD HH:MM");
    }
}

TEST(AsOfTime, AWallClockThatCannotTellIsRefused) {
    const auto read = read_as_of_time(
        "2024-05-01", [](local_seconds) -> std::optional<sys_seconds> { return std::nullopt; });
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().text,
              "Cannot read the date \"2024-05-01\": use YYYY-MM-DD or YYYY-MM-DD HH:MM");
}

class VersionAsOf : public ::testing::Test {
  protected:
    VersionAsOf() {
        auto opened = LocalDb::open(folders_.db_file().string());
        EXPECT_TRUE(opened.has_value()) << opened.error();
        db_.emplace(std::move(*opened));
    }

    void record(std::int64_t version_id, std::string created_at, std::int64_t server = 1,
                std::string app = "db") {
        const auto recorded = record_synced_file(
            *db_, NewSyncedFile{.version_id = version_id,
                                .server_id = server,
                                .server_name = "srv",
                                .app_name = std::move(app),
                                .backup_type = "database",
                                .file_name = "v" + std::to_string(version_id) + ".sql",
                                .file_size = 1,
                                .file_hash = "",
                                .local_path = "/sync/v" + std::to_string(version_id),
                                .synced_at = "2024-05-01 10:00:00",
                                .origin = "http://s",
                                .created_at = std::move(created_at)});
        ASSERT_TRUE(recorded.has_value()) << recorded.error();
    }

    void read_times() {
        const auto read = read_version_times(*db_, [](std::string_view text) {
            const auto moment = parse_server_time(text);
            return moment ? std::optional<std::int64_t>(moment->time_since_epoch().count())
                          : std::nullopt;
        });
        ASSERT_TRUE(read.has_value()) << read.error();
    }

    // The version id found as of `text` typed on the two-hours-ahead clock; 0 for none.
    std::int64_t as_of(const std::string& text) {
        const auto moment = read_as_of_time(text, two_hours_ahead);
        EXPECT_TRUE(moment.has_value()) << text;
        if (!moment) {
            return -1;
        }
        const auto found = find_version_as_of(
            *db_, FeedKey{.origin = "http://s", .server_id = 1, .app_name = "db"},
            moment->time_since_epoch().count());
        EXPECT_TRUE(found.has_value()) << found.error();
        return found && *found ? (*found)->file.version_id : 0;
    }

    testing::ScopedDataFolders folders_;
    std::optional<LocalDb> db_;
};

TEST_F(VersionAsOf, FindsTheNewestAtOrBeforeAcrossDayBoundariesAndOddTexts) {
    // Local times (two hours ahead) in the comments.
    record(1, "2024-04-30T21:59:59Z");       // 04-30 23:59:59, the last of its local day
    record(2, "2024-04-30T22:00:00Z");       // 05-01 00:00:00, the first of the next
    record(3, "2024-05-01 08:00");           // 05-01 10:00, no seconds, space, no zone
    record(4, "2024-05-01T10:00:30+02:00");  // 05-01 10:00:30, a zone of its own
    record(5, "2024-05-01t09:30:00.999z");   // 05-01 11:30, lower case and a fraction
    record(6, "2024-05-02");                 // 05-02 02:00, a date alone is its midnight UTC
    record(7, "unknown-date");               // no moment: never found
    record(8, "");                           // no moment
    record(9, "2024-05-03T10:00:00Z", 2);    // another server's
    record(10, "2024-05-03T10:00:00Z", 1, "files");  // another application's
    read_times();

    struct Case {
        std::string as_of;
        std::int64_t version;
    };
    const std::vector<Case> cases{
        {"2024-04-29", 0},  // before everything
        {"2024-04-30", 1},  // the whole local day takes in 23:59:59
        {"2024-04-30 23:59", 1},
        {"2024-05-01 00:00", 2},  // midnight's minute takes in the first second
        {"2024-05-01 09:59", 2},
        {"2024-05-01 10:00", 4},  // 10:00 and 10:00:30 both lie in the minute; the later wins
        {"2024-05-01 10:00:29", 3},
        {"2024-05-01 11:29", 4},
        {"2024-05-01", 5},
        {"2024-05-02 01:59", 5},
        {"2024-05-02 02:00", 6},
        {"2030-01-01", 6},            // after everything: the newest dated version
        {"2024-05-01T08:00:00Z", 3},  // a zone of its own, to the second
    };
    for (const Case& c : cases) {
        EXPECT_EQ(as_of(c.as_of), c.version) << c.as_of;
    }
}

TEST_F(VersionAsOf, PagesVisitEveryVersionOnceNewestFirstUnknownLast) {
    // Two versions in one second, and rows recorded out of time order.
    record(20, "2024-05-03T00:00:00Z");
    record(21, "2024-05-01T00:00:00Z");
    record(22, "junk");
    record(23, "2024-05-02T00:00:00Z");
    record(24, "2024-05-02T00:00:00Z");
    record(25, "2024-05-01T00:00:01+00:00");
    read_times();
    const FeedKey feed{.origin = "http://s", .server_id = 1, .app_name = "db"};
    std::vector<std::int64_t> seen;
    std::optional<VersionCursor> after;
    for (;;) {
        const auto page = list_feed_versions_page(*db_, feed, after, 2);
        ASSERT_TRUE(page.has_value()) << page.error();
        for (const RecordedVersion& version : page->versions) {
            seen.push_back(version.file.version_id);
        }
        if (!page->more) {
            break;
        }
        after = cursor_after(page->versions.back());
    }
    EXPECT_EQ(seen, (std::vector<std::int64_t>{20, 24, 23, 25, 21, 22}));
}

TEST_F(VersionAsOf, AReplacedRowIsReadAgainAndARowNotReadYetIsNotListed) {
    record(30, "2024-05-01T00:00:00Z");
    read_times();
    // A new download of the same version replaces its row (new id, time unread).
    record(30, "2024-06-01T00:00:00Z");
    const FeedKey feed{.origin = "http://s", .server_id = 1, .app_name = "db"};
    const auto unread = list_feed_versions_page(*db_, feed, std::nullopt, 10);
    ASSERT_TRUE(unread.has_value()) << unread.error();
    EXPECT_TRUE(unread->versions.empty());
    read_times();
    const auto page = list_feed_versions_page(*db_, feed, std::nullopt, 10);
    ASSERT_TRUE(page.has_value()) << page.error();
    ASSERT_EQ(page->versions.size(), 1U);
    EXPECT_EQ(page->versions[0].created_seconds, utc(2024, 6, 1).time_since_epoch().count());
    EXPECT_EQ(page->versions[0].created_at, "2024-06-01T00:00:00Z");
}

}  // namespace
}  // namespace zv
