// get_backup_feeds over the versions recorded here: one object per feed of
// the configured server with exactly its members, late feeds first.

#include "commands/feed_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "command_harness.h"
#include "store/config.h"
#include "store/records.h"
#include "support/utc_text.h"

namespace zv::testing {
namespace {

using std::chrono::hours;

// Stored as the configured server and also the source of the default origin in version(), so the
// recorded rows belong to that server unless a test passes another origin.
constexpr std::string_view server_url = "http://127.0.0.1:9/zorvane/";

// The current time is cut to whole seconds before the hours are taken off, so the text carries no
// fraction of a second.
std::string hours_ago(int count) {
    const auto at =
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - hours{count};
    return utc_text(at);
}

// The id keeps file names and paths distinct, and the server's name follows from its number, so
// server 2 is "srv-2". An empty created_at stands for a version whose creation time is not known.
NewSyncedFile version(std::int64_t id, std::int64_t server, std::string app, std::string created_at,
                      std::string origin = server_origin(server_url)) {
    return NewSyncedFile{
        .version_id = id,
        .server_id = server,
        .server_name = "srv-" + std::to_string(server),
        .app_name = std::move(app),
        .backup_type = "database",
        .file_name = "v" + std::to_string(id) + ".sql",
        .file_size = 1,
        .file_hash = "",
        .local_path = "/sync/v" + std::to_string(id) + ".sql",
        .synced_at = "2024-05-01 10:00:00",
        .origin = std::move(origin),
        .created_at = std::move(created_at),
    };
}

TEST(BackupFeedsCommand, AnswersEachFeedOfTheConfiguredServerLateFirst) {
    CommandHarness harness;
    EXPECT_EQ(harness.ok("get_backup_feeds"), nlohmann::ordered_json::array())
        << "nothing configured, nothing watched";
    {
        // The store is held only inside this block, so it is closed again before the command below
        // asks for the feeds.
        LocalDb db = harness.open_store();
        ASSERT_TRUE(set_config(db, config_key::server_url, server_url));
        // The five versions are 2, 26, 50, 74 and 98 hours old. Each gap is 24 hours, which gives
        // the interval of 1440 minutes, and the newest at 2 hours is still within it.
        for (int day = 0; day < 5; ++day) {
            ASSERT_TRUE(
                record_synced_file(db, version(10 + day, 1, "db", hours_ago(2 + 24 * day))));
        }
        // A single version has no gap to measure, so its interval is null. At 120 hours old, less
        // the one day allowed, it is 96 hours or 5760 minutes late.
        ASSERT_TRUE(record_synced_file(db, version(20, 2, "files", hours_ago(5 * 24))));
        ASSERT_TRUE(record_synced_file(db, version(30, 1, "logs", "")));
        // Another server's server 3: not a feed of this one.
        ASSERT_TRUE(record_synced_file(db, version(40, 3, "db", hours_ago(200), "http://other")));
    }
    const nlohmann::ordered_json feeds = harness.ok("get_backup_feeds");
    ASSERT_EQ(feeds.size(), 3U) << feeds.dump();

    const nlohmann::ordered_json& late = feeds[0];
    // The keys are collected in the order the answer holds them, so the comparison fixes their
    // order as well as their names.
    std::vector<std::string> keys;
    for (const auto& [key, value] : late.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys,
              (std::vector<std::string>{"server_id", "server_name", "app_name", "newest_created_at",
                                        "usual_interval_minutes", "state", "late_by_minutes"}));
    EXPECT_EQ(late["server_id"], 2);
    EXPECT_EQ(late["server_name"], "srv-2");
    EXPECT_EQ(late["app_name"], "files");
    EXPECT_TRUE(late["usual_interval_minutes"].is_null());
    EXPECT_EQ(late["state"], "late");
    // Four days past the day a feed without an interval is expected to keep
    // (a minute may pass between recording and asking).
    const auto late_by = late["late_by_minutes"].get<std::int64_t>();
    EXPECT_GE(late_by, 4 * 24 * 60);
    EXPECT_LE(late_by, 4 * 24 * 60 + 1);

    EXPECT_EQ(feeds[1]["app_name"], "db");
    // The exact time depends on the clock, so only the length of the text is checked.
    EXPECT_EQ(feeds[1]["newest_created_at"].get<std::string>().size(), 20U);
    EXPECT_EQ(feeds[1]["usual_interval_minutes"], 24 * 60);
    EXPECT_EQ(feeds[1]["state"], "on_time");
    EXPECT_TRUE(feeds[1]["late_by_minutes"].is_null());

    EXPECT_EQ(feeds[2]["app_name"], "logs");
    EXPECT_TRUE(feeds[2]["newest_created_at"].is_null());
    // Without a creation time lateness cannot be judged, and such a feed comes after the one that
    // is on time.
    EXPECT_EQ(feeds[2]["state"], "unknown");
}

}  // namespace
}  // namespace zv::testing
