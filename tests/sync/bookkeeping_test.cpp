// What a run remembers: the since point it lists from (moved back by the
// overlap, so a server in another zone or with another clock hides nothing) and
// the rows of its downloads (a store that cannot take them is an error, never
// a silent success).

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "store/config.h"
#include "store/records.h"
#include "store/run_failures.h"
#include "sync/listing_since.h"
#include "sync/sync_world.h"

namespace zv {
namespace {

using sync_test::make_server;
using sync_test::make_version;
using sync_test::SyncWorld;

TEST(ListingSince, MovesTheStoredPointBack26HoursOnTheCalendar) {
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {std::nullopt, std::nullopt},
        {"2024-05-02 12:00:00", "2024-05-01 10:00:00"},
        {"2024-03-01 01:30:00", "2024-02-28 23:30:00"},  // over a leap day
        {"2023-03-01 01:30:00", "2023-02-27 23:30:00"},
        {"2024-01-01 00:00:05", "2023-12-30 22:00:05"},  // over a year's end
        {"2024-03-31 03:00:00", "2024-03-30 01:00:00"},  // no zone: no daylight saving
        // Not a time of the stored form: no since value rather than a guess.
        {"", std::nullopt},
        {"yesterday", std::nullopt},
        {"2024-05-01T10:00:00", std::nullopt},
        {"2024-05-01 10:00:00Z", std::nullopt},
        {"2024-13-01 10:00:00", std::nullopt},
        {"2023-02-29 10:00:00", std::nullopt},
        {"2024-05-01 24:00:00", std::nullopt},
        {"2024-05-01 1:00:00 ", std::nullopt},
        {"+024-05-01 10:00:00", std::nullopt},
    };
    for (const auto& [stored, sent] : cases) {
        EXPECT_EQ(listing_since(stored), sent) << stored.value_or("(absent)");
    }
}

// The agent east of the server (or with a clock ahead of it) stored a since
// point hours after the server's time of a version made since its last run.
TEST(SyncSince, VersionsFromHoursBeforeTheStoredPointAreStillDownloaded) {
    SyncWorld world;
    devserver::DataSet data{{make_server(1, "s")},
                            {make_version(1, 1, "a", "one", 100, "2024-05-01T09:00:00Z")}};
    world.start_server(data);
    ASSERT_EQ(world.run().files_downloaded, 1);

    const std::string stored = "2024-05-01 20:00:00";
    {
        LocalDb db = world.db();
        ASSERT_TRUE(set_config(db, config_key::last_sync_time, stored).has_value());
    }
    data.versions.push_back(make_version(2, 1, "a", "two", 200, "2024-05-01T12:00:00Z"));
    world.server->set_data(data);
    world.server->clear_requests();

    EXPECT_EQ(world.run(),
              (SyncResult{1, 200, 0, "Downloaded 1 file(s) (200 B) \u2014 0 error(s)"}));
    EXPECT_EQ(world.server->downloads_served(1), 1u) << "a recorded version is skipped by id";
    EXPECT_EQ(world.server->downloads_served(2), 1u);
    std::vector<std::string> listing_queries;
    for (const auto& request : world.server->requests()) {
        if (request.path == "/api/v1/desktop/backups") {
            listing_queries.push_back(request.query);
        }
    }
    EXPECT_EQ(listing_queries, std::vector<std::string>{
                                   "page=1&per_page=50&server_id=1&since=2024-04-30+18%3A00%3A00"});
    LocalDb db = world.db();
    const auto after = get_config(db, config_key::last_sync_time);
    ASSERT_TRUE(after.has_value());
    EXPECT_NE(*after, stored);
    EXPECT_TRUE(listing_since(after).has_value()) << "stored in the same form: " << *after;
}

// Another connection holds the store's write lock from the moment downloads
// begin until the run has told of every row it could not write.
class StoreLocker {
  public:
    explicit StoreLocker(const std::string& path) {
        EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    }
    ~StoreLocker() { sqlite3_close(db_); }
    StoreLocker(const StoreLocker&) = delete;
    StoreLocker& operator=(const StoreLocker&) = delete;

    // The run calls its sinks one at a time, so this connection is never used
    // by two threads at once.
    // Takes the lock the first time only: the run reports again after it was let go.
    void lock() {
        if (!taken_) {
            taken_ = true;
            locked_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
            EXPECT_TRUE(locked_) << sqlite3_errmsg(db_);
        }
    }
    void unlock() {
        if (locked_) {
            EXPECT_EQ(sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
            locked_ = false;
        }
    }

  private:
    sqlite3* db_ = nullptr;
    bool taken_ = false;
    bool locked_ = false;
};

TEST(SyncRecords, AStoreLockedWhileFilesFinishIsAnErrorPerVersionAndKeepsTheFiles) {
    SyncWorld world;
    const devserver::DataSet data{
        {make_server(1, "s")},
        {make_version(1, 1, "a", "one", 1000), make_version(2, 1, "a", "two", 2000)}};
    world.start_server(data);
    const std::string since_point = "2024-01-01 00:00:00";
    {
        LocalDb db = world.db();
        ASSERT_TRUE(set_config(db, config_key::last_sync_time, since_point).has_value());
    }

    StoreLocker locker(world.env.db_path);
    int unrecorded = 0;
    world.env.progress = [&](const SyncProgress& progress) {
        if (!progress.current_file.empty()) {
            locker.lock();
        }
    };
    world.env.log = [&, lines = world.log](std::string_view line) {
        lines->add(line);
        if (line.starts_with("[sync] Could not record version ") && ++unrecorded == 2) {
            locker.unlock();
        }
    };

    EXPECT_EQ(world.run(), (SyncResult{0, 0, 2, "Downloaded 0 file(s) (0 B) \u2014 2 error(s)"}));
    auto lines = world.log_lines();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[sync] Could not record version 1: database is locked\n",
                         "[sync] Could not record version 2: database is locked\n"}));
    for (const auto& version : data.versions) {
        EXPECT_EQ(sync_test::read_file(world.sync_folder / "s/a/2024-05-01" / version.file_name),
                  devserver::version_content(version.version_id, version.file_size))
            << "the complete file stays in place";
    }
    {
        LocalDb db = world.db();
        EXPECT_EQ(count_synced_files(db), 0);
        EXPECT_EQ(get_config(db, config_key::last_sync_time), since_point);
        const auto runs = list_sync_log(db, 1);
        ASSERT_TRUE(runs.has_value() && runs->size() == 1u);
        EXPECT_EQ(runs->front().errors, 2);
        // Each kept failure names its file, for the problem banner to show.
        auto failures = list_run_failure_details(db, runs->front().id);
        ASSERT_TRUE(failures.has_value()) << failures.error();
        std::sort(failures->begin(), failures->end(),
                  [](const RunFailure& a, const RunFailure& b) { return a.line < b.line; });
        EXPECT_EQ(*failures,
                  (std::vector<RunFailure>{
                      {"[sync] Could not record version 1: database is locked", "one"},
                      {"[sync] Could not record version 2: database is locked", "two"}}));
    }

    // The next run, with the store free again, gets and records both.
    world.env.progress = {};
    EXPECT_EQ(world.run(),
              (SyncResult{2, 3000, 0, "Downloaded 2 file(s) (2.9 KB) \u2014 0 error(s)"}));
    LocalDb db = world.db();
    EXPECT_TRUE(is_version_synced(db, world.origin, 1));
    EXPECT_TRUE(is_version_synced(db, world.origin, 2));
    EXPECT_EQ(sync_test::files_below(world.sync_folder),
              (std::vector<std::string>{"s/a/2024-05-01/one", "s/a/2024-05-01/two"}));
}

}  // namespace
}  // namespace zv
