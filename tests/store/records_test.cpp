#include "store/records.h"

#include <gtest/gtest.h>

#include <regex>

#include "store/transaction.h"
#include "store_fixture.h"

namespace zv {
namespace {

using Rows = std::vector<std::vector<std::string>>;

NewSyncedFile version(std::int64_t version_id, std::int64_t server_id, std::string synced_at,
                      std::int64_t size = 100) {
    return NewSyncedFile{version_id,
                         server_id,
                         "server-" + std::to_string(server_id),
                         "app",
                         "database",
                         "v" + std::to_string(version_id) + ".sql.gz",
                         size,
                         "sha256:" + std::to_string(version_id),
                         "/sync/v" + std::to_string(version_id),
                         std::move(synced_at),
                         "",
                         ""};
}

std::vector<std::int64_t> version_ids(const std::vector<SyncedFile>& files) {
    std::vector<std::int64_t> ids;
    ids.reserve(files.size());
    for (const SyncedFile& file : files) {
        ids.push_back(file.version_id);
    }
    return ids;
}

template <typename T>
std::string error_of(const std::expected<T, std::string>& result) {
    return result ? "(succeeded)" : result.error();
}

class RecordsTest : public testing::StoreTest {
  protected:
    void record(const NewSyncedFile& file) {
        const auto recorded = record_synced_file(db(), file);
        ASSERT_TRUE(recorded.has_value()) << recorded.error();
    }
};

TEST_F(RecordsTest, RecordedVersionsAreSyncedAndMapByPosition) {
    record(version(10, 1, "2024-05-01 10:00:00", 1234));
    record(version(11, 2, "2024-05-01 11:00:00"));
    EXPECT_TRUE(is_version_synced(db(), "", 10));
    EXPECT_TRUE(is_version_synced(db(), "", 11));
    EXPECT_FALSE(is_version_synced(db(), "", 12));

    const auto files = list_synced_files(db(), 50, 0, 1);
    ASSERT_TRUE(files.has_value()) << files.error();
    EXPECT_EQ(*files, (std::vector<SyncedFile>{{1, 10, 1, "server-1", "app", "database",
                                                "v10.sql.gz", 1234, "sha256:10", "/sync/v10",
                                                "2024-05-01 10:00:00", "ok", std::nullopt}}));
}

TEST_F(RecordsTest, RecordingAVersionAgainReplacesItsRowWithANewId) {
    record(version(10, 1, "2024-05-01 10:00:00"));
    record(version(20, 1, "2024-05-01 10:30:00"));
    NewSyncedFile again = version(10, 3, "2024-05-02 09:00:00", 999);
    again.local_path = "/elsewhere";
    record(again);

    EXPECT_EQ(query("SELECT id, version_id, server_id, file_size, local_path, synced_at "
                    "FROM synced_files ORDER BY id"),
              (Rows{{"2", "20", "1", "100", "/sync/v20", "2024-05-01 10:30:00"},
                    {"3", "10", "3", "999", "/elsewhere", "2024-05-02 09:00:00"}}));
}

TEST_F(RecordsTest, CountTakesEveryStatusTotalOnlyOk) {
    EXPECT_EQ(count_synced_files(db()), 0);
    EXPECT_EQ(total_synced_bytes(db()), 0);
    record(version(1, 1, "2024-05-01 10:00:00", 1000));
    record(version(2, 1, "2024-05-01 10:00:01", 24));
    exec(
        "INSERT INTO synced_files (version_id, server_id, server_name, app_name, backup_type, "
        "file_name, file_size, file_hash, local_path, synced_at, status) "
        "VALUES (3, 1, 's', 'a', 'b', 'f', 5000, 'h', 'p', '2024-05-01 10:00:02', 'error')");
    EXPECT_EQ(count_synced_files(db()), 3);
    EXPECT_EQ(total_synced_bytes(db()), 1024);
    EXPECT_FALSE(is_version_synced(db(), "", 3)) << "an 'error' row is not synced";
}

TEST_F(RecordsTest, ListingPagesNewestFirstAndFiltersByServer) {
    // Recorded out of time order, so the listing has to sort.
    record(version(3, 1, "2024-05-03 08:00:00"));
    record(version(1, 1, "2024-05-01 08:00:00"));
    record(version(5, 2, "2024-05-05 08:00:00"));
    record(version(2, 2, "2024-05-02 08:00:00"));
    record(version(4, 1, "2024-05-04 08:00:00"));

    struct Case {
        std::int64_t limit;
        std::int64_t offset;
        std::optional<std::int64_t> server;
        std::vector<std::int64_t> want;
    };
    const Case cases[] = {
        {50, 0, std::nullopt, {5, 4, 3, 2, 1}},
        {2, 2, std::nullopt, {3, 2}},
        {2, 4, std::nullopt, {1}},
        {2, 9, std::nullopt, {}},
        {0, 0, std::nullopt, {}},
        {-1, 0, std::nullopt, {5, 4, 3, 2, 1}},
        {2, -3, std::nullopt, {5, 4}},
        {-1, 1, std::nullopt, {4, 3, 2, 1}},
        {50, 0, 1, {4, 3, 1}},
        {1, 1, 1, {3}},
        {-5, -5, 2, {5, 2}},
        {50, 0, 7, {}},
    };
    for (const Case& c : cases) {
        const auto files = list_synced_files(db(), c.limit, c.offset, c.server);
        ASSERT_TRUE(files.has_value()) << files.error();
        EXPECT_EQ(version_ids(*files), c.want)
            << "limit " << c.limit << " offset " << c.offset << " server " << c.server.value_or(-1);
    }
}

TEST_F(RecordsTest, ARowOfTheWrongStorageTypeFailsTheListing) {
    record(version(1, 1, "2024-05-01 08:00:00"));
    exec(
        "INSERT INTO synced_files (version_id, server_id, server_name, app_name, backup_type, "
        "file_name, file_size, file_hash, local_path, synced_at) "
        "VALUES (2, 1, 's', 'a', 'b', 'f', 'huge', 'h', 'p', '2024-05-02 08:00:00')");
    const auto files = list_synced_files(db(), 50, 0, std::nullopt);
    ASSERT_FALSE(files.has_value());
    EXPECT_EQ(files.error(),
              "Invalid column type text at index 7, name: file_size: expected integer");

    // The bad row is beyond this page, so the page still lists.
    const auto older = list_synced_files(db(), 1, 1, std::nullopt);
    ASSERT_TRUE(older.has_value()) << older.error();
    EXPECT_EQ(version_ids(*older), (std::vector<std::int64_t>{1}));

    exec("INSERT INTO sync_log (started_at, message) VALUES ('2024-05-01 08:00:00', X'00')");
    const auto runs = list_sync_log(db(), 10);
    ASSERT_FALSE(runs.has_value());
    EXPECT_EQ(runs.error(),
              "Invalid column type blob at index 6, name: message: expected text or null");
}

TEST_F(RecordsTest, FailuresGiveFalseZeroOrTheSqliteText) {
    record(version(1, 1, "2024-05-01 08:00:00"));
    exec("DROP TABLE synced_files; DROP TABLE sync_log");
    EXPECT_FALSE(is_version_synced(db(), "", 1));
    EXPECT_EQ(count_synced_files(db()), 0);
    EXPECT_EQ(total_synced_bytes(db()), 0);
    EXPECT_EQ(error_of(list_synced_files(db(), 5, 0, std::nullopt)), "no such table: synced_files");
    EXPECT_EQ(error_of(record_synced_file(db(), version(2, 1, "x"))),
              "no such table: synced_files");
    EXPECT_EQ(error_of(start_sync_log(db())), "no such table: sync_log");
    EXPECT_EQ(error_of(finish_sync_log(db(), 1, 0, 0, 0, "m")), "no such table: sync_log");
    EXPECT_EQ(error_of(prune_sync_log(db(), 200)), "no such table: sync_log");
    EXPECT_EQ(error_of(list_sync_log(db(), 5)), "no such table: sync_log");
}

const std::regex local_time_form(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");

TEST_F(RecordsTest, UnfinishedRunListsWithNullsFinishedRunWithItsFigures) {
    const auto first = start_sync_log(db());
    const auto second = start_sync_log(db());
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_EQ(*first, 1);
    EXPECT_EQ(*second, 2);
    ASSERT_TRUE(
        finish_sync_log(db(), *second, 3, 4096, 1, "Downloaded 3 file(s) (4.0 KB) — 1 error(s)")
            .has_value());
    EXPECT_TRUE(finish_sync_log(db(), 99, 1, 1, 1, "nobody").has_value()) << "no row, no error";

    const auto runs = list_sync_log(db(), 10);
    ASSERT_TRUE(runs.has_value()) << runs.error();
    ASSERT_EQ(runs->size(), 2U);
    const SyncLogEntry& finished = (*runs)[0];
    const SyncLogEntry& unfinished = (*runs)[1];
    EXPECT_EQ(finished.id, 2);
    EXPECT_TRUE(std::regex_match(finished.started_at, local_time_form));
    ASSERT_TRUE(finished.finished_at.has_value());
    EXPECT_TRUE(std::regex_match(*finished.finished_at, local_time_form));
    EXPECT_EQ(finished.files_downloaded, 3);
    EXPECT_EQ(finished.bytes_downloaded, 4096);
    EXPECT_EQ(finished.errors, 1);
    EXPECT_EQ(finished.message, "Downloaded 3 file(s) (4.0 KB) — 1 error(s)");

    EXPECT_EQ(unfinished,
              (SyncLogEntry{1, unfinished.started_at, std::nullopt, 0, 0, 0, std::nullopt}));
    EXPECT_TRUE(std::regex_match(unfinished.started_at, local_time_form));
}

TEST_F(RecordsTest, PruneKeepsTheNewestRunsById) {
    // One transaction only to keep the test quick.
    const auto filled = in_transaction(db(), [&]() -> std::expected<void, std::string> {
        for (int run = 1; run <= 205; ++run) {
            const auto id = start_sync_log(db());
            if (!id) {
                return std::unexpected(id.error());
            }
            if (auto finished = finish_sync_log(db(), *id, run, 0, 0, "done"); !finished) {
                return finished;
            }
        }
        return {};
    });
    ASSERT_TRUE(filled.has_value()) << filled.error();
    // The newest run by id need not be the newest by time: pruning goes by id.
    exec("UPDATE sync_log SET started_at = '1999-01-01 00:00:00' WHERE id = 205");
    ASSERT_TRUE(prune_sync_log(db(), 200).has_value());
    EXPECT_EQ(query("SELECT COUNT(*), MIN(id), MAX(id) FROM sync_log"),
              (Rows{{"200", "6", "205"}}));

    const auto runs = list_sync_log(db(), 20);
    ASSERT_TRUE(runs.has_value()) << runs.error();
    ASSERT_EQ(runs->size(), 20U);
    EXPECT_EQ(runs->front().id, 205);
    EXPECT_EQ(runs->back().id, 186);

    // Ids are never reused after a prune.
    EXPECT_EQ(start_sync_log(db()).value_or(0), 206);
}

}  // namespace
}  // namespace zv
