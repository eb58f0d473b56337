/*
 * Checks that the kept totals, read through count_synced_files and total_synced_bytes, agree with
 * what plain SQL counts from the rows. One test changes the table in many ways on a new store,
 * another opens a file made without totals, and the last compares the lookup of many versions with
 * the lookup of one. counted() and kept() give their numbers as the same rows of text, so the two
 * can be compared directly.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "store/migration_unversioned.h"
#include "store/records.h"
#include "store_fixture.h"

namespace zv {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// The totals as the plain statements count them, straight through SQLite.
Rows counted(sqlite3* db) {
    // The count takes rows of every status, the sum just those with status 'ok'. SUM over no rows
    // is NULL, which COALESCE turns into 0 so that an empty table compares equal to the kept
    // totals.
    return testing::query(
        db,
        "SELECT (SELECT COUNT(*) FROM synced_files), "
        "(SELECT COALESCE(SUM(file_size), 0) FROM synced_files WHERE status = 'ok')");
}

Rows kept(LocalDb& db) {
    return Rows{{std::to_string(count_synced_files(db)), std::to_string(total_synced_bytes(db))}};
}

NewSyncedFile file(std::int64_t version_id, std::int64_t size) {
    NewSyncedFile made;
    made.version_id = version_id;
    made.server_id = 1;
    made.file_size = size;
    made.synced_at = "2024-05-01 10:00:00";
    return made;
}

// Ends at VALUES, so a caller appends one tuple with its eleven values in this column order.
const char* const insert_row =
    "INSERT INTO synced_files (version_id, server_id, server_name, app_name, backup_type, "
    "file_name, file_size, file_hash, local_path, synced_at, status) VALUES ";

class SyncedTotals : public testing::StoreTest {};

// After every kind of change the kept totals read what the statements count.
TEST_F(SyncedTotals, FollowEveryKindOfChange) {
    // The steps run in order on one table, and later ones rely on rows left by earlier ones:
    // version 3 goes in as an error row before it is replaced, and version 9 exists once the row
    // with id 2 has been replaced. SQLite fires delete triggers for rows that REPLACE removes only
    // when recursive triggers are on, so the replacing steps would show totals that still hold the
    // old row. The rolled-back insert must take its change to the totals back with it.
    const struct {
        const char* what;
        std::string sql;  // empty: the record call below
    } steps[] = {
        {"record", ""},
        {"plain insert, status ok",
         std::string(insert_row) + "(2, 1, 's', 'a', 'b', 'f', 700, 'h', 'p', 't', 'ok')"},
        {"insert with status error",
         std::string(insert_row) + "(3, 1, 's', 'a', 'b', 'f', 5000, 'h', 'p', 't', 'error')"},
        {"insert or replace over an error row",
         std::string("INSERT OR REPLACE INTO synced_files (version_id, server_id, server_name, "
                     "app_name, backup_type, file_name, file_size, file_hash, local_path, "
                     "synced_at) VALUES (3, 1, 's', 'a', 'b', 'f', 40, 'h', 'p', 't')")},
        {"insert or replace over an ok row by id",
         std::string("INSERT OR REPLACE INTO synced_files (id, version_id, server_id, server_name, "
                     "app_name, backup_type, file_name, file_size, file_hash, local_path, "
                     "synced_at) VALUES (2, 9, 1, 's', 'a', 'b', 'f', 11, 'h', 'p', 't')")},
        {"insert or ignore that conflicts",
         std::string("INSERT OR IGNORE INTO synced_files (version_id, server_id, server_name, "
                     "app_name, backup_type, file_name, file_size, file_hash, local_path, "
                     "synced_at) VALUES (9, 1, 's', 'a', 'b', 'f', 99999, 'h', 'p', 't')")},
        {"status ok to error", "UPDATE synced_files SET status = 'error' WHERE version_id = 9"},
        {"status error to ok", "UPDATE synced_files SET status = 'ok' WHERE version_id = 9"},
        {"size of an ok row", "UPDATE synced_files SET file_size = 123 WHERE version_id = 1"},
        {"size and status at once",
         "UPDATE synced_files SET file_size = 7, status = 'gone' WHERE version_id = 3"},
        {"another column", "UPDATE synced_files SET local_path = 'q'"},
        {"update that replaces another row",
         "UPDATE OR REPLACE synced_files SET version_id = 1 WHERE version_id = 9"},
        {"delete one", "DELETE FROM synced_files WHERE version_id = 3"},
        {"a rolled-back insert",
         "BEGIN; " + std::string(insert_row) +
             "(50, 1, 's', 'a', 'b', 'f', 8, 'h', 'p', 't', 'ok'); ROLLBACK"},
        {"delete all", "DELETE FROM synced_files"},
    };
    ASSERT_EQ(kept(db()), (Rows{{"0", "0"}}));
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.sql.empty()) {
            ASSERT_TRUE(record_synced_file(db(), file(1, 1000)).has_value());
            ASSERT_TRUE(record_synced_file(db(), file(1, 1500)).has_value());  // replaces
        } else {
            exec(step.sql);
        }
        // Compared after each step, so a mismatch shows up under the name of the first step that
        // caused it. Later steps still run.
        EXPECT_EQ(kept(db()), counted(db().handle()));
    }
    // The batch insert of a sync run goes through the same triggers.
    const NewSyncedFile batch[] = {file(20, 5), file(21, 6), file(20, 7)};
    // The table is empty after the last step, so the totals come from the batch alone. Version 20
    // occurs twice and its second entry replaces the first: 2 rows, and 7 + 6 = 13 bytes.
    ASSERT_TRUE(record_synced_files(db(), batch).has_value());
    EXPECT_EQ(kept(db()), (Rows{{"2", "13"}}));
    EXPECT_EQ(kept(db()), counted(db().handle()));
}

// A local.db made before the totals existed gets them, counted from its rows,
// on its first open by this version; later changes keep them right.
TEST(SyncedTotalsOnOlderFiles, AreCountedOnFirstOpenAndKeptAfter) {
    const testing::ScopedDataFolders folders;
    const std::string path = folders.root().string() + "/old.db";
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
        testing::exec(raw, unversioned_tables_batch);  // the schema as it was: no totals
        // Sizes run from 10 to 300 and sum to 4650. Every third row is an error row, and those ten
        // hold 1650 bytes, so the totals must come out as 30 rows and 4650 - 1650 = 3000 bytes.
        for (int i = 1; i <= 30; ++i) {
            testing::exec(raw, std::string(insert_row) + "(" + std::to_string(i) +
                                   ", 1, 's', 'a', 'b', 'f', " + std::to_string(i * 10) +
                                   ", 'h', 'p', 't', '" + (i % 3 == 0 ? "error" : "ok") + "')");
        }
        // Makes sure the file really starts without totals; otherwise the check after the open
        // would prove nothing about counting them there.
        EXPECT_EQ(testing::query(raw,
                                 "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE "
                                 "'synced_totals%'"),
                  (Rows{{"0"}}));
        sqlite3_close(raw);
    }
    auto db = LocalDb::open(path);
    ASSERT_TRUE(db.has_value()) << db.error();
    EXPECT_EQ(kept(*db), (Rows{{"30", "3000"}}));
    EXPECT_EQ(kept(*db), counted(db->handle()));
    // Version 3 was an error row of 30 bytes that the sum left out. Its replacement adds 1 byte
    // and no row, which makes 30 and 3001.
    ASSERT_TRUE(record_synced_file(*db, file(3, 1)).has_value());  // replaces an error row
    EXPECT_EQ(kept(*db), counted(db->handle()));

    // A file (of a release before versions) whose synced_files was dropped and
    // made again is counted afresh.
    testing::exec(db->handle(), "DROP TABLE synced_files; PRAGMA user_version = 0");
    EXPECT_EQ(kept(*db), (Rows{{"0", "0"}})) << "no table, no rows: 0 as the statements give";
    // Opens the file anew, since the missing table is made again on open and not by the connection
    // already in use. The old connection is still open until the assignment replaces it.
    db = LocalDb::open(path);
    ASSERT_TRUE(db.has_value()) << db.error();
    ASSERT_TRUE(record_synced_file(*db, file(4, 44)).has_value());
    // Totals carried over from the dropped table would show here as more than this one row of 44
    // bytes.
    EXPECT_EQ(kept(*db), (Rows{{"1", "44"}}));
}

TEST_F(SyncedTotals, PageChecksAnswerAsTheSingleCheckDoes) {
    std::vector<std::int64_t> asked;
    for (std::int64_t id = 1; id <= 120; ++id) {
        asked.push_back(id);
        // Records 4, 8 and so on up to 120, which makes 30 versions. Version 8 is then turned into
        // an error row, which does not count as synced, so 29 are left.
        if (id % 4 == 0) {
            ASSERT_TRUE(record_synced_file(db(), file(id, id)).has_value());
        }
    }
    exec("UPDATE synced_files SET status = 'error' WHERE version_id = 8");
    const auto synced = synced_versions_among(db(), "", asked);  // three queries' worth
    for (const std::int64_t id : asked) {
        EXPECT_EQ(synced.contains(id), is_version_synced(db(), "", id)) << id;
    }
    EXPECT_EQ(synced.size(), 29u);
    EXPECT_TRUE(synced_versions_among(db(), "", {}).empty());
}

}  // namespace
}  // namespace zv
