// Telling when a backup feed becomes late and when it arrives again: once per
// change, named, and remembered by the store across restarts of the program.

#include "main/feed_notices.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "store/config.h"
#include "store/local_db.h"
#include "store/records.h"
#include "support/scoped_data_folders.h"
#include "support/utc_text.h"

namespace zv {
namespace {

using std::chrono::hours;

NamedFeed feed(const std::string& server, const std::string& app) {
    return NamedFeed{.key = server + "/" + app, .name = "srv-" + server + " \u2014 " + app};
}

TEST(FeedNotices, TellEachChangeOnceAndNameTheFeeds) {
    const NamedFeed shop = feed("1", "shop");
    const NamedFeed crm = feed("2", "crm");
    // Shares server 2 with crm, so the two differ by app alone.
    const NamedFeed logs = feed("2", "logs");
    struct Case {
        const char* what;
        std::vector<NamedFeed> told, late, on_time;
        // Compared in order: the notice about late feeds comes before the one about arrivals. A
        // single feed gets the singular title, while several share one notice with their count and
        // their names joined by commas.
        std::vector<HealthNotice> expected;
    };
    const Case cases[] = {
        {"nothing late, nothing told", {}, {}, {shop, crm}, {}},
        {"one becomes late", {}, {shop}, {crm}, {{"A backup is late", "srv-1 \u2014 shop"}}},
        {"two become late at once: one notice",
         {},
         {shop, crm},
         {},
         {{"2 backups are late", "srv-1 \u2014 shop, srv-2 \u2014 crm"}}},
        {"still late: told already", {shop}, {shop}, {crm}, {}},
        {"one more late beside one told",
         {shop},
         {shop, crm},
         {},
         {{"A backup is late", "srv-2 \u2014 crm"}}},
        {"arrives again",
         {shop},
         {},
         {shop, crm},
         {{"A late backup has arrived", "srv-1 \u2014 shop"}}},
        {"one late, two arrive",
         {shop, crm},
         {logs},
         {shop, crm},
         {{"A backup is late", "srv-2 \u2014 logs"},
          {"2 late backups have arrived", "srv-1 \u2014 shop, srv-2 \u2014 crm"}}},
        // Another server signed in to, or a feed without times: nothing to say.
        {"a told feed gone", {shop}, {}, {crm}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(feed_notices(c.told, c.late, c.on_time), c.expected) << c.what;
    }
}

class TakeFeedNotices : public ::testing::Test {
  protected:
    static constexpr std::string_view server_url = "http://127.0.0.1:9/zorvane/";

    // Opens and closes the store on each call, so take() finds it as a new run of the program
    // would. `synced_at` is the same text in all rows; what sets a feed's timing apart is
    // created_at, `age` before now_.
    void record(std::int64_t id, std::int64_t server, const std::string& app, hours age) {
        auto db = LocalDb::open(folders_.db_file().string());
        ASSERT_TRUE(db) << db.error();
        ASSERT_TRUE(
            record_synced_file(*db, NewSyncedFile{
                                        .version_id = id,
                                        .server_id = server,
                                        .server_name = "srv-" + std::to_string(server),
                                        .app_name = app,
                                        .backup_type = "database",
                                        .file_name = "v" + std::to_string(id) + ".sql",
                                        .file_size = 1,
                                        .file_hash = "",
                                        .local_path = "/sync/v" + std::to_string(id) + ".sql",
                                        .synced_at = "2024-05-01 10:00:00",
                                        .origin = server_origin(server_url),
                                        .created_at = testing::utc_text(now_ - age),
                                    }));
    }
    std::vector<HealthNotice> take() {
        return take_feed_notices(folders_.db_file().string(), now_);
    }

    testing::ScopedDataFolders folders_;
    // Read once per test and cut to whole seconds, so the ages are exact and repeated calls to
    // take() ask about the same moment.
    std::chrono::sys_seconds now_ =
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
};

TEST_F(TakeFeedNotices, AFeedIsToldLateOnceAcrossRestartsAndAgainWhenItArrives) {
    EXPECT_TRUE(take().empty()) << "not configured: nothing watched";
    {
        auto db = LocalDb::open(folders_.db_file().string());
        ASSERT_TRUE(db) << db.error();
        ASSERT_TRUE(set_config(*db, config_key::server_url, server_url));
    }
    // Daily backups of shop, the newest three days old; crm on time.
    for (int day = 0; day < 4; ++day) {
        // Shop's versions are 72, 96, 120 and 144 hours old: a daily rhythm whose newest is three
        // days back. Crm has the same rhythm at 2, 26, 50 and 74 hours, so its next backup is not
        // due yet. The ids 10 to 13 and 20 to 23 do not overlap.
        record(10 + day, 1, "shop", hours{72 + 24 * day});
        record(20 + day, 2, "crm", hours{2 + 24 * day});
    }
    EXPECT_EQ(take(), (std::vector<HealthNotice>{{"A backup is late", "srv-1 \u2014 shop"}}));
    // The told list lives in the store: a new program run says nothing new.
    EXPECT_TRUE(take().empty());
    // One new version is enough to put shop back on time, which ends the lateness told above.
    record(30, 1, "shop", hours{1});
    EXPECT_EQ(take(),
              (std::vector<HealthNotice>{{"A late backup has arrived", "srv-1 \u2014 shop"}}));
    // Telling the arrival also takes shop off the told list; if it stayed there, the same arrival
    // would be told again on each call.
    EXPECT_TRUE(take().empty());

    // A told list that cannot be read counts as nothing told.
    auto db = LocalDb::open(folders_.db_file().string());
    ASSERT_TRUE(db);
    // Shop is on time by now, so a list that still named it would bring a second arrival notice.
    // Taken as empty, the broken text leads to no notice.
    ASSERT_TRUE(set_config(*db, config_key::late_feeds_told, "{not json"));
    EXPECT_TRUE(take().empty());
}

}  // namespace
}  // namespace zv
