/*
 * Opens the local SQLite store through LocalDb::open and open_db and checks the schema, the
 * connection settings, the error texts and the ownership of the handle. Each test first makes its
 * own ScopedDataFolders, which decide where open_db finds the file; LocalDb::open is handed that
 * path or another one directly. Connections are declared after the folders, so they close before
 * the folders object is destroyed. An open returns either a connection or an error text, which is
 * why the tests assert has_value() before they use the result.
 */
#include "store/local_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "store/config.h"
#include "store/records.h"
#include "store_fixture.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::query;
using Rows = std::vector<std::vector<std::string>>;

// A raw connection of another tool, closed at the end of the scope.
struct RawConnection {
    // SQLite creates a missing file here, so a RawConnection made before the store exists would
    // hide that. A failed open is only reported, because gtest's ASSERT macros cannot be used in a
    // constructor.
    explicit RawConnection(const fs::path& path) {
        EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    }
    // Needed after a failed open too, since SQLite usually hands out a handle even then; closing a
    // null handle does nothing.
    ~RawConnection() { sqlite3_close(db); }
    // A copy would close the same handle a second time.
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    sqlite3* db = nullptr;
};

TEST(LocalDbOpen, FirstOpenCreatesFolderTablesIndexesAndWal) {
    const testing::ScopedDataFolders folders;
    // Proves that the open below has to make the folder itself.
    ASSERT_FALSE(fs::exists(folders.db_file().parent_path()));

    auto db = open_db();
    ASSERT_TRUE(db.has_value()) << db.error();
    EXPECT_EQ(db->path(), folders.db_file().string());
    EXPECT_TRUE(fs::is_regular_file(folders.db_file()));

    // The list is complete and in name order, so a new table, index or trigger must be added at
    // its sorted place. Some entries are made by SQLite itself: sqlite_autoindex_synced_files_1
    // comes from a UNIQUE constraint, because the INTEGER primary key needs no index,
    // sqlite_sequence comes from AUTOINCREMENT, and the config, data, docsize and idx tables
    // belong to the FTS5 table synced_search.
    EXPECT_EQ(query(db->handle(), "SELECT type, name FROM sqlite_master ORDER BY name"),
              (Rows{{"index", "idx_synced_app"},
                    {"index", "idx_synced_at"},
                    {"index", "idx_synced_damaged"},
                    {"index", "idx_synced_feed_time"},
                    {"index", "idx_synced_local_path"},
                    {"index", "idx_synced_server"},
                    {"index", "idx_synced_server_at"},
                    {"index", "idx_synced_status_size"},
                    {"index", "idx_synced_time_unread"},
                    {"index", "idx_synced_unchecked"},
                    {"index", "sqlite_autoindex_sync_config_1"},
                    {"index", "sqlite_autoindex_synced_files_1"},
                    {"table", "sqlite_sequence"},
                    {"table", "sync_config"},
                    {"table", "sync_log"},
                    {"table", "sync_log_failed_files"},
                    {"trigger", "sync_log_failed_files_follow_runs"},
                    {"table", "sync_log_failure_causes"},
                    {"trigger", "sync_log_failure_causes_follow_runs"},
                    {"table", "sync_log_failure_files"},
                    {"trigger", "sync_log_failure_files_follow_runs"},
                    {"table", "sync_log_failures"},
                    {"trigger", "sync_log_failures_follow_runs"},
                    {"table", "synced_files"},
                    {"table", "synced_search"},
                    {"trigger", "synced_search_after_delete"},
                    {"trigger", "synced_search_after_insert"},
                    {"trigger", "synced_search_after_update"},
                    {"table", "synced_search_config"},
                    {"table", "synced_search_data"},
                    {"table", "synced_search_docsize"},
                    {"table", "synced_search_fill"},
                    {"table", "synced_search_idx"},
                    {"table", "synced_totals"},
                    {"trigger", "synced_totals_after_delete"},
                    {"trigger", "synced_totals_after_insert"},
                    {"trigger", "synced_totals_after_update"}}));
    // name, type, not null, default, primary key
    const auto columns = [&](const char* table) {
        // "notnull" is quoted because NOTNULL is an SQLite keyword. A default comes back as its
        // SQL source, quotes included, so a text default of ok reads 'ok', while a column without
        // one gives NULL.
        return query(db->handle(), std::string("SELECT name, type, \"notnull\", dflt_value, pk "
                                               "FROM pragma_table_info('") +
                                       table + "')");
    };
    // The key shows not null as 0 although it is the primary key: SQLite does not imply NOT NULL
    // for a primary key of type TEXT.
    EXPECT_EQ(columns("sync_config"),
              (Rows{{"key", "TEXT", "0", "NULL", "1"}, {"value", "TEXT", "1", "NULL", "0"}}));
    // Rows come in the table's column order, so a column that ALTER TABLE adds belongs at the end
    // of this list.
    EXPECT_EQ(columns("synced_files"), (Rows{{"id", "INTEGER", "0", "NULL", "1"},
                                             {"version_id", "INTEGER", "1", "NULL", "0"},
                                             {"server_id", "INTEGER", "1", "NULL", "0"},
                                             {"server_name", "TEXT", "1", "NULL", "0"},
                                             {"app_name", "TEXT", "1", "NULL", "0"},
                                             {"backup_type", "TEXT", "1", "NULL", "0"},
                                             {"file_name", "TEXT", "1", "NULL", "0"},
                                             {"file_size", "INTEGER", "1", "NULL", "0"},
                                             {"file_hash", "TEXT", "1", "NULL", "0"},
                                             {"local_path", "TEXT", "1", "NULL", "0"},
                                             {"synced_at", "TEXT", "1", "NULL", "0"},
                                             {"status", "TEXT", "1", "'ok'", "0"},
                                             {"origin", "TEXT", "1", "''", "0"},
                                             {"created_at", "TEXT", "0", "NULL", "0"},
                                             {"archive_check", "TEXT", "0", "NULL", "0"},
                                             {"created_seconds", "INTEGER", "0", "NULL", "0"}}));
    // Only started_at must be given on insert: the counters start at 0, and finished_at and
    // message may stay null.
    EXPECT_EQ(columns("sync_log"), (Rows{{"id", "INTEGER", "0", "NULL", "1"},
                                         {"started_at", "TEXT", "1", "NULL", "0"},
                                         {"finished_at", "TEXT", "0", "NULL", "0"},
                                         {"files_downloaded", "INTEGER", "1", "0", "0"},
                                         {"bytes_downloaded", "INTEGER", "1", "0", "0"},
                                         {"errors", "INTEGER", "1", "0", "0"},
                                         {"message", "TEXT", "0", "NULL", "0"},
                                         {"files_removed", "INTEGER", "1", "0", "0"},
                                         {"bytes_removed", "INTEGER", "1", "0", "0"}}));
    EXPECT_EQ(
        query(db->handle(), "SELECT name, desc FROM pragma_index_xinfo('idx_synced_at') WHERE key"),
        (Rows{{"synced_at", "1"}}));
    // In milliseconds. This and the next two settings belong to the connection, not to the file,
    // so they are asked on the store's own handle.
    EXPECT_EQ(query(db->handle(), "PRAGMA busy_timeout"), (Rows{{"5000"}}));
    // 1 = NORMAL: commits in WAL mode do not wait for a disk flush.
    EXPECT_EQ(query(db->handle(), "PRAGMA synchronous"), (Rows{{"1"}}));
    // SQLite normally starts a connection with foreign keys off, so every open has to turn them on
    // again.
    EXPECT_EQ(query(db->handle(), "PRAGMA foreign_keys"), (Rows{{"1"}}));

    // The journal mode is recorded in the file: another tool sees it too.
    const RawConnection other(folders.db_file());
    EXPECT_EQ(query(other.db, "PRAGMA journal_mode"), (Rows{{"wal"}}));
}

// Everything a second open could change: the schema cookie, the schema and every row.
Rows snapshot(sqlite3* db) {
    // SQLite raises this number with every schema change, so it betrays even a table or trigger
    // dropped and created again with the same text.
    Rows all = query(db, "PRAGMA schema_version");
    // Each query has a fixed order, so two snapshots of the same content compare equal.
    // sqlite_sequence shows ids used up by a row that was inserted and deleted again.
    for (const char* sql :
         {"SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name",
          "SELECT * FROM sync_config ORDER BY key", "SELECT * FROM synced_files ORDER BY id",
          "SELECT * FROM sync_log ORDER BY id", "SELECT * FROM sqlite_sequence ORDER BY name"}) {
        const Rows rows = query(db, sql);
        all.insert(all.end(), rows.begin(), rows.end());
    }
    return all;
}

TEST(LocalDbOpen, SecondOpenChangesNothing) {
    const testing::ScopedDataFolders folders;
    Rows before;
    {
        // The block ends the first connection before the file is opened again; the snapshot is
        // taken while it is still open.
        auto db = open_db();
        ASSERT_TRUE(db.has_value()) << db.error();
        ASSERT_TRUE(set_config(*db, config_key::server_url, "https://backup.example").has_value());
        ASSERT_TRUE(
            record_synced_file(*db, NewSyncedFile{10, 1, "web", "shop", "db", "a.sql", 5, "h",
                                                  "/p/a.sql", "2024-05-01 10:00:00", "", ""})
                .has_value());
        ASSERT_TRUE(start_sync_log(*db).has_value());
        before = snapshot(db->handle());
    }
    auto again = LocalDb::open(folders.db_file().string());
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(snapshot(again->handle()), before);
}

TEST(LocalDbOpen, OpensBesideAWriterWithoutWaiting) {
    const testing::ScopedDataFolders folders;
    auto writer = open_db();
    ASSERT_TRUE(writer.has_value()) << writer.error();
    // BEGIN IMMEDIATE takes the write lock at once and keeps it until the COMMIT below. Both
    // connections live in this one thread, so an open that needed the lock could not outwait it:
    // it would fail when the busy timeout ran out.
    testing::exec(writer->handle(),
                  "BEGIN IMMEDIATE; INSERT INTO sync_config VALUES ('server_url', 'x');");

    // Opening runs the whole schema batch; on an existing file none of it may
    // need the write lock, or every command would stall behind a sync run.
    auto reader = open_db();
    ASSERT_TRUE(reader.has_value()) << reader.error();
    // In WAL mode a reader sees the last committed state, so the row still pending in the writer
    // is absent.
    EXPECT_EQ(get_config(*reader, config_key::server_url), std::nullopt);
    testing::exec(writer->handle(), "COMMIT");
    // Sees the row only because the read above left no transaction open on this connection, which
    // would have kept the older state.
    EXPECT_EQ(get_config(*reader, config_key::server_url), "x");
}

TEST(LocalDbOpen, ConnectionsOpeningANewFileAtOnceAllSucceed) {
    // The first open switches the file to WAL; racing openers once lost that
    // switch with "database is locked" (two saves from the window at start-up).
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // New folders for each round, so that the file is missing again and the four threads race
        // to create it.
        testing::ScopedDataFolders folders;
        std::vector<std::string> failures(4);
        {
            // A jthread joins in its destructor, so the end of this block waits for all four
            // opens. Only then may the failures be read and the references the threads captured go
            // out of scope.
            std::vector<std::jthread> openers;
            openers.reserve(failures.size());
            for (auto& failure : failures) {
                // Each thread writes its own element of a vector that is not resized meanwhile, so
                // no lock is needed. The connection closes as the lambda returns, possibly while
                // others are still opening.
                openers.emplace_back([&failure, &folders] {
                    auto db = LocalDb::open(folders.db_file().string());
                    failure = db ? "" : db.error();
                });
            }
        }
        EXPECT_EQ(failures, std::vector<std::string>(4));
    }
}

TEST(LocalDbOpen, FailuresGiveTheirTextsAndLeaveFilesAlone) {
    testing::ScopedDataFolders folders;
    const fs::path root = folders.root();
    // The temporary stream closes at the end of the statement, so the bytes are on file before any
    // open.
    std::ofstream(root / "plain-file") << "not a folder";
    fs::create_directories(root / "a-folder");
    // Long enough for a full SQLite header but with the wrong first bytes. An empty file would not
    // do, as SQLite takes that for a new database.
    const std::string garbage(4096, 'G');
    std::ofstream(root / "garbage.db", std::ios::binary) << garbage;

    struct Case {
        fs::path path;
        std::string want;
    };
    // Each case fails at a later stage: the first when the parent folder is created below a plain
    // file, the second when SQLite is asked to open a folder, the third when the file is first
    // read, since sqlite3_open alone does not look at the content.
    const Case cases[] = {
        {root / "plain-file" / "ZorvaneBackupManager" / "local.db",
         "Invalid path: Cannot create DB directory: Not a directory"},
        {root / "a-folder", "unable to open database file: " + (root / "a-folder").string()},
        {root / "garbage.db", "file is not a database"},
    };
    for (const Case& c : cases) {
        const auto db = LocalDb::open(c.path.string());
        ASSERT_FALSE(db.has_value()) << c.path;
        EXPECT_EQ(db.error(), c.want) << c.path;
    }
    // A refused file must keep its content: the open may not truncate it or start a new store in
    // its place.
    EXPECT_EQ(testing::file_bytes(root / "garbage.db"), garbage);
    EXPECT_EQ(testing::file_bytes(root / "plain-file"), "not a folder");

    // The commands' way in adds its prefix.
    folders.set_env("XDG_DATA_HOME", (root / "plain-file").string());
    const auto via_commands = open_db();
    ASSERT_FALSE(via_commands.has_value());
    EXPECT_EQ(via_commands.error(),
              "DB error: Invalid path: Cannot create DB directory: Not a directory");
}

TEST(LocalDbOpen, MovedConnectionStaysUsable) {
    const testing::ScopedDataFolders folders;
    auto opened = open_db();
    ASSERT_TRUE(opened.has_value()) << opened.error();
    // The moved-from object inside opened is still destroyed at the end of the test, so a move has
    // to take the handle away from it, or the connection would be closed under its new owner.
    LocalDb first = std::move(*opened);
    LocalDb second = std::move(first);
    ASSERT_TRUE(set_config(second, config_key::username, "ann").has_value());
    // Assigns to an object that was itself moved from, which must accept a new connection.
    // Afterwards first alone owns the handle.
    first = std::move(second);
    EXPECT_EQ(get_config(first, config_key::username), "ann");
}

}  // namespace
}  // namespace zv
