// Recorded versions belong to the central server they came from: version ids
// are only unique per server, so another server's version 7 is not "synced"
// because the old server's version 7 is.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "store/config.h"
#include "store/records.h"
#include "store/schema.h"
#include "store_fixture.h"

namespace zv {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Builds a record whose caller picks just the version id, origin and path. server_id stays 1 for
// both servers in the test below, so only the origin can tell two rows with version 7 apart.
NewSyncedFile row(std::int64_t version_id, std::string origin, std::string path) {
    NewSyncedFile file;
    file.version_id = version_id;
    file.server_id = 1;
    file.file_size = 10;
    file.local_path = std::move(path);
    file.synced_at = "2024-05-01 10:00:00";
    file.origin = std::move(origin);
    return file;
}

TEST(ServerOrigin, IsTheUrlWithoutTrailingSlashes) {
    // Each pair is a URL and the origin expected from it. Several trailing slashes go at once
    // while the path before them stays, and an empty URL gives an empty origin.
    const std::pair<const char*, const char*> cases[] = {
        {"https://a.example", "https://a.example"},
        {"https://a.example/", "https://a.example"},
        {"https://a.example/zorvane//", "https://a.example/zorvane"},
        {"", ""},
    };
    for (const auto& [url, origin] : cases) {
        EXPECT_EQ(server_origin(url), origin) << url;
    }
}

// A separate name from ServerOrigin above, because googletest does not allow TEST and TEST_F in
// one suite.
class ServerOrigins : public testing::StoreTest {};

TEST_F(ServerOrigins, SameVersionIdOfTwoServersIsTwoRows) {
    ASSERT_TRUE(record_synced_file(db(), row(7, "https://old", "/sync/old-7")).has_value());
    EXPECT_TRUE(is_version_synced(db(), "https://old", 7));
    EXPECT_FALSE(is_version_synced(db(), "https://new", 7));
    // The lookup of many versions at once has to respect the origin just as the single lookup
    // does.
    EXPECT_TRUE(synced_versions_among(db(), "https://new", std::vector<std::int64_t>{7}).empty());

    ASSERT_TRUE(record_synced_file(db(), row(7, "https://new", "/sync/new-7")).has_value());
    ASSERT_TRUE(record_synced_file(db(), row(7, "https://new", "/sync/new-7b")).has_value());
    EXPECT_EQ(query("SELECT version_id, local_path, origin FROM synced_files ORDER BY id"),
              (Rows{{"7", "/sync/old-7", "https://old"}, {"7", "/sync/new-7b", "https://new"}}));
    EXPECT_EQ(count_synced_files(db()), 2);
}

// The schema before rows had an origin, as such a file holds it.
constexpr const char* old_synced_files = R"sql(
CREATE TABLE synced_files (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    version_id INTEGER NOT NULL UNIQUE,
    server_id INTEGER NOT NULL,
    server_name TEXT NOT NULL,
    app_name TEXT NOT NULL,
    backup_type TEXT NOT NULL,
    file_name TEXT NOT NULL,
    file_size INTEGER NOT NULL,
    file_hash TEXT NOT NULL,
    local_path TEXT NOT NULL,
    synced_at TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'ok'
);
CREATE INDEX idx_synced_at ON synced_files(synced_at DESC);
INSERT INTO synced_files VALUES
    (4, 7, 1, 's', 'a', 'db', 'x.sql', 100, 'h', '/sync/x.sql', '2024-05-01 10:00:00', 'ok'),
    (9, 8, 1, 's', 'a', 'db', 'y.sql', 200, 'h', '/sync/y.sql', '2024-05-02 10:00:00', 'error');
CREATE TABLE sync_config (key TEXT PRIMARY KEY, value TEXT NOT NULL);
)sql";

// A file of an earlier version: every row stays, with its id and values, and
// belongs to the server configured when the file is first opened now.
TEST(ServerOriginUpgrade, ExistingRowsBelongToTheConfiguredServer) {
    // The first pass has a server_url whose trailing slash must be gone from the origin; the
    // second has no server_url row at all, so the rows get the empty origin.
    for (const char* configured : {"https://old.example/", ""}) {
        SCOPED_TRACE(configured);
        // Made inside the loop so that each pass has its own store: the CREATE TABLE statements
        // above have no IF NOT EXISTS and would fail on tables left by the first pass.
        const testing::ScopedDataFolders folders;
        // SQLite creates a missing database file but not its folder.
        std::filesystem::create_directories(folders.db_file().parent_path());
        {
            sqlite3* raw = nullptr;
            ASSERT_EQ(sqlite3_open(folders.db_file().c_str(), &raw), SQLITE_OK);
            testing::exec(raw, old_synced_files);
            if (*configured != '\0') {
                testing::exec(raw, std::string("INSERT INTO sync_config VALUES ('server_url', '") +
                                       configured + "')");
            }
            // The raw connection is closed before LocalDb::open, so the upgrade starts from a
            // finished file that nothing else holds open.
            sqlite3_close(raw);
        }
        auto db = LocalDb::open(folders.db_file().string());
        ASSERT_TRUE(db.has_value()) << db.error();
        const std::string origin = server_origin(configured);
        // SELECT * also fixes the column order: the twelve old columns, then origin, then three
        // that hold NULL for rows from before.
        EXPECT_EQ(testing::query(db->handle(), "SELECT * FROM synced_files ORDER BY id"),
                  (Rows{{"4", "7", "1", "s", "a", "db", "x.sql", "100", "h", "/sync/x.sql",
                         "2024-05-01 10:00:00", "ok", origin, "NULL", "NULL", "NULL"},
                        {"9", "8", "1", "s", "a", "db", "y.sql", "200", "h", "/sync/y.sql",
                         "2024-05-02 10:00:00", "error", origin, "NULL", "NULL", "NULL"}}));
        EXPECT_TRUE(is_version_synced(*db, origin, 7));
        EXPECT_FALSE(is_version_synced(*db, "https://new.example", 7));
        EXPECT_EQ(count_synced_files(*db), 2);
        // Only 'ok' rows count towards the bytes: x.sql gives 100, while the 200 of y.sql, marked
        // 'error', are left out even though the row is counted above.
        EXPECT_EQ(total_synced_bytes(*db), 100);
        // The indexes are back, and a new row does not reuse an old id.
        std::size_t declared = 0;
        // The expected number of indexes is counted from the schema text itself, so a new index
        // needs no change here. The ++at steps past each match, or find would return the same one
        // for ever.
        for (std::size_t at = 0;
             (at = newest_schema_batch().find("ON synced_files(", at)) != std::string::npos; ++at) {
            ++declared;
        }
        EXPECT_EQ(testing::query(db->handle(),
                                 "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' "
                                 "AND tbl_name = 'synced_files' AND name LIKE 'idx_%'"),
                  (Rows{{std::to_string(declared)}}));
        // Version 7 is already there from the configured server, so this insert succeeds only if
        // the old UNIQUE on version_id alone is gone. The ids were 4 and 9, so the new row must
        // get 10.
        ASSERT_TRUE(record_synced_file(*db, row(7, "https://new.example", "/sync/n")).has_value());
        EXPECT_EQ(testing::query(db->handle(), "SELECT MAX(id) FROM synced_files"), (Rows{{"10"}}));
    }
}

}  // namespace
}  // namespace zv
