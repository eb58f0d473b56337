#include "store/run_failures.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shipped_stores.h"
#include "store/local_db.h"
#include "store/migrations.h"
#include "store/records.h"
#include "store_fixture.h"
#include "support/scoped_data_folders.h"

namespace zv {
namespace {

using Lines = std::vector<std::string>;

class RunFailuresTest : public testing::StoreTest {
  protected:
    std::int64_t new_run() {
        const auto id = start_sync_log(db());
        EXPECT_TRUE(id.has_value());
        return id.value_or(0);
    }
    Lines lines_of(std::int64_t run) {
        const auto lines = list_run_failures(db(), run);
        EXPECT_TRUE(lines.has_value()) << lines.error();
        return lines.value_or(Lines{});
    }
};

TEST_F(RunFailuresTest, LinesComeBackInOrderPerRunAndOnlyTheFirstHundredAreKept) {
    const std::int64_t first = new_run();
    const std::int64_t second = new_run();
    const Lines few = {"[sync] Download failed for version 9: gone", "[sync] b", ""};
    ASSERT_TRUE(record_run_failures(db(), first, few).has_value());
    Lines many;
    for (int i = 0; i < 250; ++i) {
        many.push_back("line " + std::to_string(i));
    }
    ASSERT_TRUE(record_run_failures(db(), second, many).has_value());

    EXPECT_EQ(lines_of(first), few);
    const Lines kept = lines_of(second);
    ASSERT_EQ(kept.size(), kept_failure_lines_per_run);
    EXPECT_EQ(kept.front(), "line 0");
    EXPECT_EQ(kept.back(), "line 99");
    EXPECT_TRUE(lines_of(second + 1).empty());
}

TEST_F(RunFailuresTest, LinesGoWithTheirRunWhenTheLogIsPruned) {
    std::vector<std::int64_t> runs;
    for (int i = 0; i < 3; ++i) {
        runs.push_back(new_run());
        ASSERT_TRUE(
            record_run_failures(db(), runs.back(), {"run " + std::to_string(i)}).has_value());
    }
    ASSERT_TRUE(prune_sync_log(db(), 1).has_value());
    EXPECT_TRUE(lines_of(runs[0]).empty());
    EXPECT_TRUE(lines_of(runs[1]).empty());
    EXPECT_EQ(lines_of(runs[2]), Lines{"run 2"});
    EXPECT_EQ(query("SELECT COUNT(*) FROM sync_log_failures"),
              (std::vector<std::vector<std::string>>{{"1"}}));
}

TEST_F(RunFailuresTest, FileNamesStandBesideTheirLinesAndGoWithTheRun) {
    const std::int64_t run = new_run();
    const std::vector<RunFailure> failures = {
        {"[sync] Download failed for version 4: Cannot create dir: Permission denied", "db.sql"},
        {"[sync] Error fetching backups for web: HTTP 500 Internal Server Error", ""},
        {"[sync] Download failed for version 5: Cannot create dir: Permission denied", "b <i>.tar"},
    };
    ASSERT_TRUE(record_run_failure_details(db(), run, failures).has_value());
    // Lines recorded without names read back with "" (also in a file made before
    // names were kept), and the plain listing is unchanged.
    const std::int64_t older = new_run();
    ASSERT_TRUE(record_run_failures(db(), older, {"[sync] x"}).has_value());

    const auto details = list_run_failure_details(db(), run);
    ASSERT_TRUE(details.has_value()) << details.error();
    EXPECT_EQ(*details, failures);
    EXPECT_EQ(lines_of(run).size(), 3U);
    const auto unnamed = list_run_failure_details(db(), older);
    ASSERT_TRUE(unnamed.has_value());
    EXPECT_EQ(*unnamed, (std::vector<RunFailure>{{"[sync] x", ""}}));

    ASSERT_TRUE(prune_sync_log(db(), 0).has_value());
    EXPECT_EQ(query("SELECT COUNT(*) FROM sync_log_failure_files"),
              (std::vector<std::vector<std::string>>{{"0"}}));
}

}  // namespace
}  // namespace zv

namespace zv {
namespace {

// A store whose failure lines were kept before lines carried their kind: the
// step that adds the kinds reads each kept line once, and keeps its text, its
// file and its ids.
TEST(FailureRowsMigration, OldLinesGetTheirKindOnceAndKeepTextFileAndIds) {
    const testing::ScopedDataFolders folders;
    const std::string path = folders.db_file().string();
    {
        // The last release before kinds: a shipped store brought to version 1.
        const auto shipped = testing::shipped_shapes();
        const auto shape = std::ranges::find_if(shipped, [](const testing::ShippedShape& each) {
            return each.failure_lines && each.failure_files;
        });
        ASSERT_NE(shape, shipped.end());
        testing::make_shipped_store(folders.db_file(), *shape, 3);
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
        ASSERT_TRUE(migrate_schema(raw, migration_steps().first(1)).has_value());
        ASSERT_EQ(testing::query(raw,
                                 "SELECT COUNT(*) FROM sqlite_master WHERE name = "
                                 "'sync_log_failure_causes'"),
                  (std::vector<std::vector<std::string>>{{"0"}}));
        testing::exec(raw,
                      "INSERT INTO sync_log (id, started_at, errors) VALUES (7, '2024-01-01', 6);"
                      "INSERT INTO sync_log_failures (log_id, seq, line) VALUES "
                      "(7, 0, '[sync] Download failed for version 41: Network error: error "
                      "sending request for url (http://h/api/v1/desktop/backups/41/download)'),"
                      "(7, 1, '[sync] Download failed for version 42: Cannot create dir: No "
                      "space left on device'),"
                      "(7, 2, '[sync] Could not record version 43: database is locked'),"
                      "(7, 3, '[sync] Error fetching backups for web: 1: HTTP 502 Bad Gateway'),"
                      "(7, 4, '[sync] Sign-in expired \xE2\x80\x94 sign in again in Settings'),"
                      "(7, 5, '[sync] something else');"
                      "INSERT INTO sync_log_failure_files (log_id, seq, file_name) VALUES "
                      "(7, 0, 'a.sql'), (7, 2, 'c.sql');");
        sqlite3_close(raw);
    }
    auto db = LocalDb::open(path);
    ASSERT_TRUE(db.has_value()) << db.error();
    const auto rows = list_failure_rows(*db, 7);
    ASSERT_TRUE(rows.has_value()) << rows.error();
    const std::vector<FailureRow> expected = {
        {"[sync] Download failed for version 41: Network error: error sending request for url "
         "(http://h/api/v1/desktop/backups/41/download)",
         "a.sql", FailureScope::version, FailureKind::connection, 41, "",
         "Network error: error sending request for url "
         "(http://h/api/v1/desktop/backups/41/download)"},
        {"[sync] Download failed for version 42: Cannot create dir: No space left on device", "",
         FailureScope::version, FailureKind::disk_full, 42, "",
         "Cannot create dir: No space left on device"},
        {"[sync] Could not record version 43: database is locked", "c.sql", FailureScope::version,
         FailureKind::record, 43, "", "database is locked"},
        {"[sync] Error fetching backups for web: 1: HTTP 502 Bad Gateway", "",
         FailureScope::listing, FailureKind::other, 0, "web", "1: HTTP 502 Bad Gateway"},
        {"[sync] Sign-in expired \u2014 sign in again in Settings", "", FailureScope::run,
         FailureKind::unauthorized, 0, "", "Sign-in expired \u2014 sign in again in Settings"},
        {"[sync] something else", "", FailureScope::other, FailureKind::other, 0, "",
         "[sync] something else"},
    };
    EXPECT_EQ(*rows, expected);
    // The lines and their files read as before.
    const auto details = list_run_failure_details(*db, 7);
    ASSERT_TRUE(details.has_value());
    ASSERT_EQ(details->size(), expected.size());
    EXPECT_EQ((*details)[2], (RunFailure{expected[2].line, "c.sql"}));
    // Every kept line of the store has its structure, and it goes with its run.
    EXPECT_EQ(testing::query(db->handle(),
                             "SELECT (SELECT COUNT(*) FROM sync_log_failures) - "
                             "(SELECT COUNT(*) FROM sync_log_failure_causes)"),
              (std::vector<std::vector<std::string>>{{"0"}}));
    testing::exec(db->handle(), "DELETE FROM sync_log WHERE id = 7");
    EXPECT_EQ(testing::query(db->handle(),
                             "SELECT COUNT(*) FROM sync_log_failure_causes WHERE log_id = 7"),
              (std::vector<std::vector<std::string>>{{"0"}}));
}

// What a run keeps is read back exactly as it was written, kind and all.
TEST(FailureRows, ComeBackWithTheirKindVersionAndServer) {
    const testing::ScopedDataFolders folders;
    auto db = LocalDb::open(folders.db_file().string());
    ASSERT_TRUE(db.has_value()) << db.error();
    const auto run = start_sync_log(*db);
    ASSERT_TRUE(run.has_value());
    const std::vector<FailureRow> written = {
        {"[sync] Download failed for version 9: Write error: Input/output error", "f.tar",
         FailureScope::version, FailureKind::disk, 9, "", "Write error: Input/output error"},
        {"[sync] Error fetching backups for s: Request failed", "", FailureScope::listing,
         FailureKind::http_status, 0, "s", "Request failed"},
    };
    ASSERT_TRUE(record_failure_rows(*db, *run, written).has_value());
    EXPECT_EQ(list_failure_rows(*db, *run), written);
}

}  // namespace
}  // namespace zv
