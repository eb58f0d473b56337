#include "store/migrations.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "shipped_stores.h"
#include "store/archive_checks.h"
#include "store/local_db.h"
#include "store/records.h"
#include "store/search_index.h"
#include "store/search_schema.h"
#include "store/statement.h"
#include "store_fixture.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;
using testing::query;

// The schema as SQLite keeps it, with what does not change its meaning taken
// out of each statement's text: comments, quotes around names, and white space
// (a rebuilt table's CREATE reads "synced_files" in quotes, and each release
// wrote its own comments).
Rows normalized_schema(sqlite3* db) {
    Rows schema = query(db, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name");
    for (auto& row : schema) {
        std::string sql = std::regex_replace(row[3], std::regex("--[^\n]*"), " ");
        sql = std::regex_replace(sql, std::regex("\""), "");
        sql = std::regex_replace(sql, std::regex("\\s+"), " ");
        row[3] = std::regex_replace(sql, std::regex(" ?([(),]) ?"), "$1");
    }
    return schema;
}

Rows normalized_new_schema() {
    const testing::ScopedDataFolders folders;
    auto db = LocalDb::open(folders.db_file().string());
    EXPECT_TRUE(db.has_value()) << db.error();
    return db ? normalized_schema(db->handle()) : Rows{};
}

bool has_table(sqlite3* db, const std::string& table) {
    return query(db, "SELECT 1 FROM sqlite_master WHERE name = '" + table + "'").size() == 1;
}

// Every row a store holds for its user, in an order that does not depend on
// the file: the files with their origin (the configured server's for a store
// whose rows had none yet), the configuration, the runs, their failure lines
// and files (none where the table is missing) and the id sequences.
Rows user_rows(sqlite3* db) {
    const bool with_origin =
        query(db, "SELECT 1 FROM pragma_table_info('synced_files') WHERE name = 'origin'").size() ==
        1;
    const std::string origin =
        with_origin ? "origin" : "'" + std::string(testing::shipped_origin) + "'";
    Rows all = query(db,
                     "SELECT id, version_id, server_id, server_name, app_name, backup_type, "
                     "file_name, file_size, file_hash, local_path, synced_at, status, " +
                         origin + " FROM synced_files ORDER BY id");
    for (const std::string sql :
         {"SELECT * FROM sync_config ORDER BY key",  // The columns every shape had; later ones
                                                     // start at their defaults.
          "SELECT id, started_at, finished_at, files_downloaded, bytes_downloaded, errors, "
          "message FROM sync_log ORDER BY id",
          "SELECT * FROM sqlite_sequence ORDER BY name"}) {
        const Rows rows = query(db, sql);
        all.insert(all.end(), rows.begin(), rows.end());
    }
    for (const std::string table : {"sync_log_failures", "sync_log_failure_files"}) {
        if (has_table(db, table)) {
            const Rows rows = query(db, "SELECT * FROM " + table + " ORDER BY log_id, seq");
            all.insert(all.end(), rows.begin(), rows.end());
        }
    }
    return all;
}

// A store of every shape a release before versions left: opened once now,
// it keeps every row and id and has the schema of a new store.
TEST(Migrations, EveryShippedShapeReachesTheNewSchemaKeepingEveryRow) {
    const Rows new_schema = normalized_new_schema();
    ASSERT_FALSE(new_schema.empty());
    for (const testing::ShippedShape& shape : testing::shipped_shapes()) {
        SCOPED_TRACE(shape.name);
        const int files = shape.files;
        const bool large = files > search_index_at_once_rows;
        const testing::ScopedDataFolders folders;
        const fs::path path = folders.db_file();
        testing::make_shipped_store(path, shape);
        Rows before;
        Rows fill_before;
        {
            sqlite3* raw = nullptr;
            ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
            EXPECT_EQ(query(raw, "PRAGMA user_version"), (Rows{{"0"}}));
            before = user_rows(raw);
            if (has_table(raw, "synced_search_fill")) {
                fill_before = query(raw, "SELECT * FROM synced_search_fill");
            }
            sqlite3_close(raw);
        }
        ASSERT_EQ(before.size(), static_cast<std::size_t>(files) + 3 + 3 + 2 +
                                     (shape.failure_lines ? 3 : 0) + (shape.failure_files ? 2 : 0));

        std::optional<LocalDb> db;
        {
            auto opened = LocalDb::open(path.string());
            ASSERT_TRUE(opened.has_value()) << opened.error();
            db.emplace(std::move(*opened));
        }
        sqlite3* handle = db->handle();
        EXPECT_EQ(query(handle, "PRAGMA user_version"),
                  (Rows{{std::to_string(latest_schema_version())}}));
        EXPECT_EQ(normalized_schema(handle), new_schema);
        EXPECT_EQ(user_rows(handle), before);
        EXPECT_EQ(query(handle, "PRAGMA integrity_check"), (Rows{{"ok"}}));
        EXPECT_EQ(query(handle, "SELECT file_count, ok_bytes FROM synced_totals"),
                  query(handle,
                        "SELECT COUNT(*), (SELECT COALESCE(SUM(file_size), 0) FROM synced_files "
                        "WHERE status = 'ok') FROM synced_files"));

        // A large store's index still being filled keeps its place in the
        // fill; every other store's index is complete. Either way, once
        // filled, it holds exactly the rows there are.
        const Rows fill_after = query(handle, "SELECT * FROM synced_search_fill");
        if (large) {
            EXPECT_FALSE(fill_after.empty());
            if (!fill_before.empty()) {
                EXPECT_EQ(fill_after, fill_before);
            }
        } else {
            EXPECT_TRUE(fill_after.empty());
        }
        for (int step = 0; !search_index_ready(*db).value_or(true); ++step) {
            ASSERT_LT(step, 10);
            ASSERT_TRUE(fill_search_index_step(*db, search_fill_step_rows).has_value());
        }
        // rank 1: the index is checked against the rows of synced_files too.
        testing::exec(
            handle,
            "INSERT INTO synced_search (synced_search, rank) VALUES ('integrity-check', 1)");

        // The next row takes the next id of the sequence, never one a deleted
        // row had.
        const Rows sequence =
            query(handle, "SELECT seq + 1 FROM sqlite_sequence WHERE name = 'synced_files'");
        ASSERT_TRUE(record_synced_file(
                        *db, NewSyncedFile{7, 1, "s", "a", "db", "new.sql", 5, "h", "/new.sql",
                                           "2024-06-01 10:00:00", "https://new.example", ""})
                        .has_value());
        EXPECT_EQ(query(handle, "SELECT id FROM synced_files WHERE origin = 'https://new.example'"),
                  sequence);

        // A second open finds nothing to do.
        const Rows schema_cookie = query(handle, "PRAGMA schema_version");
        db.reset();
        auto again = LocalDb::open(path.string());
        ASSERT_TRUE(again.has_value()) << again.error();
        EXPECT_EQ(query(again->handle(), "PRAGMA schema_version"), schema_cookie);
    }
}

// A store of the first version keeps its rows when the versions' creation
// times join them: each row takes the date of the folder it lies in, when
// that folder's name is a date, and nothing otherwise.
TEST(Migrations, RowsOfAnEarlierVersionTakeTheDateOfTheirDateFolder) {
    const testing::ScopedDataFolders folders;
    const fs::path path = folders.db_file();
    testing::make_shipped_store(path, testing::first_release_shape(), 0);
    struct Case {
        std::string local_path;
        std::string created_at;  // "NULL" for none
    };
    const Case cases[] = {
        {"/home/ann/ZorvaneBackups/web/shop/2024-05-01/dump.sql", "2024-05-01"},
        {"/home/ann/ZorvaneBackups/web/shop/1999-12-31/dump (v7).sql", "1999-12-31"},
        {"/home/ann/ZorvaneBackups/web/shop/2024-13-45/odd.sql", "2024-13-45"},
        {"/home/ann/ZorvaneBackups/web/shop/unknown-date/dump.sql", "NULL"},
        {"/home/ann/ZorvaneBackups/web/shop/20240501/dump.sql", "NULL"},
        {"/home/ann/ZorvaneBackups/web/shop/2024-05-01x/dump.sql", "NULL"},
        {"/home/ann/ZorvaneBackups/web/2024-05-01/shop/dump.sql", "NULL"},
        {"/home/ann/ZorvaneBackups/web/shop/2024-05-01/", "NULL"},
        {"/2024-05-01", "NULL"},
        {"dump.sql", "NULL"},
        {"", "NULL"},
    };
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    ASSERT_TRUE(migrate_schema(raw, migration_steps().first(1)).has_value());
    int version_id = 1;
    for (const Case& c : cases) {
        Statement insert =
            *Statement::prepare(raw,
                                "INSERT INTO synced_files (version_id, server_id, server_name, "
                                "app_name, backup_type, file_name, file_size, file_hash, "
                                "local_path, synced_at) VALUES (?1, 1, 'web', 'shop', 'db', "
                                "'dump.sql', 5, 'h', ?2, '2024-06-01 10:00:00')");
        ASSERT_TRUE(insert.bind(1, std::int64_t{version_id++}));
        ASSERT_TRUE(insert.bind(2, std::string_view(c.local_path)));
        ASSERT_TRUE(insert.run());
    }
    const Rows before = user_rows(raw);
    sqlite3_close(raw);

    auto db = LocalDb::open(path.string());
    ASSERT_TRUE(db.has_value()) << db.error();
    EXPECT_EQ(user_rows(db->handle()), before);
    const Rows dates =
        query(db->handle(), "SELECT local_path, created_at FROM synced_files ORDER BY id");
    ASSERT_EQ(dates.size(), std::size(cases));
    for (std::size_t i = 0; i < dates.size(); ++i) {
        EXPECT_EQ(dates[i], (std::vector<std::string>{cases[i].local_path, cases[i].created_at}));
    }
    // The function the step used is gone with it.
    sqlite3_stmt* call = nullptr;
    EXPECT_NE(sqlite3_prepare_v2(db->handle(), "SELECT zv_date_folder('/a/2024-05-01/b')", -1,
                                 &call, nullptr),
              SQLITE_OK);
    sqlite3_finalize(call);
    // A new row keeps the time the server wrote, as written.
    const NewSyncedFile file{100,
                             1,
                             "s",
                             "a",
                             "db",
                             "new.sql",
                             5,
                             "h",
                             "/new.sql",
                             "2024-06-01 10:00:00",
                             "https://new.example",
                             "2024-06-01T09:59:58.5+02:00"};
    ASSERT_TRUE(record_synced_file(*db, file).has_value());
    EXPECT_EQ(query(db->handle(), "SELECT created_at FROM synced_files WHERE version_id = 100"),
              (Rows{{"2024-06-01T09:59:58.5+02:00"}}));
}

// A store of the version before the containers were checked keeps every row,
// each of them now unchecked, so that the check picks them all up; a row
// recorded after the step starts unchecked too.
TEST(Migrations, RowsOfAnEarlierVersionStartUncheckedAndAreFoundToCheck) {
    const testing::ScopedDataFolders folders;
    const fs::path path = folders.db_file();
    testing::make_shipped_store(path, testing::first_release_shape(), 12);
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    ASSERT_TRUE(migrate_schema(raw, migration_steps().first(3)).has_value());
    EXPECT_EQ(query(raw,
                    "SELECT COUNT(*) FROM pragma_table_info('synced_files') "
                    "WHERE name = 'archive_check'"),
              (Rows{{"0"}}));
    testing::exec(raw,
                  "UPDATE synced_files SET status = 'missing' WHERE id IN "
                  "(SELECT id FROM synced_files ORDER BY id LIMIT 2)");
    const Rows before = user_rows(raw);
    sqlite3_close(raw);

    auto db = LocalDb::open(path.string());
    ASSERT_TRUE(db.has_value()) << db.error();
    EXPECT_EQ(user_rows(db->handle()), before);
    EXPECT_EQ(query(db->handle(), "SELECT COUNT(*) FROM synced_files WHERE archive_check IS NULL"),
              (Rows{{"12"}}));
    // The rows marked ok are the ones to check, by id, through their index.
    const auto ok_rows = static_cast<std::size_t>(std::stoul(
        query(db->handle(), "SELECT COUNT(*) FROM synced_files WHERE status = 'ok'")[0][0]));
    ASSERT_GE(ok_rows, 6U);
    const auto waiting = list_files_to_check(*db, 0, 100);
    ASSERT_TRUE(waiting.has_value()) << waiting.error();
    EXPECT_EQ(waiting->size(), ok_rows);
    EXPECT_TRUE(
        std::is_sorted(waiting->begin(), waiting->end(),
                       [](const SyncedFile& a, const SyncedFile& b) { return a.id < b.id; }));
    const auto later = list_files_to_check(*db, waiting->at(4).id, 100);
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(later->size(), ok_rows - 5);

    const std::vector<ArchiveCheckResult> results{
        {waiting->at(0).id, "intact"}, {waiting->at(1).id, "damaged: gzip stream ends early"}};
    ASSERT_TRUE(write_archive_checks(*db, results).has_value());
    EXPECT_EQ(list_files_to_check(*db, 0, 100)->size(), ok_rows - 2);
    const auto damaged = list_damaged_archives(*db);
    ASSERT_TRUE(damaged.has_value());
    ASSERT_EQ(damaged->size(), 1U);
    EXPECT_EQ(damaged->at(0).archive_check, "damaged: gzip stream ends early");
    for (const char* plan : {"SELECT id FROM synced_files WHERE archive_check IS NULL AND id > 0",
                             "SELECT id FROM synced_files WHERE archive_check GLOB 'damaged: *'"}) {
        const Rows steps = query(db->handle(), std::string("EXPLAIN QUERY PLAN ") + plan);
        ASSERT_FALSE(steps.empty());
        EXPECT_NE(steps[0].back().find("USING INDEX idx_synced_"), std::string::npos)
            << plan << ": " << steps[0].back();
    }

    ASSERT_TRUE(
        record_synced_file(*db, NewSyncedFile{7, 1, "s", "a", "db", "new.sql", 5, "h", "/new.sql",
                                              "2024-06-01 10:00:00", "https://new.example", ""})
            .has_value());
    EXPECT_EQ(list_files_to_check(*db, 0, 100)->size(), ok_rows - 1);
}

// The runner applies each missing step in its own transaction, stops at the
// first that fails (the steps before it stay, that one leaves nothing), and
// takes up from there on the next try.
TEST(Migrations, EachStepCommitsOnItsOwnAndAFailedOneIsTriedAgain) {
    const testing::ScopedDataFolders folders;
    const fs::path path = folders.db_file();
    testing::make_shipped_store(path, testing::first_release_shape(), 10);
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    const Rows rows = user_rows(raw);

    bool third_fails = true;
    const std::vector<MigrationStep> steps = {
        migration_steps()[0],
        {"a table", [](sqlite3* db) { return execute_batch(db, "CREATE TABLE second (x)"); }},
        {"another",
         [&](sqlite3* db) -> std::expected<void, std::string> {
             if (auto made = execute_batch(db, "CREATE TABLE third (x)"); !made) {
                 return made;
             }
             if (third_fails) {
                 return std::unexpected(std::string("the third step failed"));
             }
             return {};
         }},
    };
    EXPECT_EQ(migrate_schema(raw, steps), std::unexpected(std::string("the third step failed")));
    EXPECT_EQ(query(raw, "PRAGMA user_version"), (Rows{{"2"}}));
    EXPECT_TRUE(has_table(raw, "second"));
    EXPECT_FALSE(has_table(raw, "third"));
    EXPECT_EQ(user_rows(raw), rows);

    third_fails = false;
    EXPECT_TRUE(migrate_schema(raw, steps).has_value());
    EXPECT_EQ(query(raw, "PRAGMA user_version"), (Rows{{"3"}}));
    EXPECT_TRUE(has_table(raw, "third"));
    EXPECT_EQ(user_rows(raw), rows);

    // A store past every step this list knows is not touched.
    const Rows schema = normalized_schema(raw);
    EXPECT_EQ(migrate_schema(raw, std::span(steps).first(2)),
              std::unexpected(std::string(newer_store_text)));
    EXPECT_EQ(query(raw, "PRAGMA user_version"), (Rows{{"3"}}));
    EXPECT_EQ(normalized_schema(raw), schema);
    sqlite3_close(raw);
}

// A store written by a newer version is refused with its own text and left
// byte for byte as it was, its journal mode included.
TEST(Migrations, AStoreOfANewerVersionIsRefusedAndLeftAlone) {
    const testing::ScopedDataFolders folders;
    const fs::path path = folders.db_file();
    {
        auto db = LocalDb::open(path.string());
        ASSERT_TRUE(db.has_value()) << db.error();
        ASSERT_TRUE(record_synced_file(*db, NewSyncedFile{7, 1, "s", "a", "db", "f", 5, "h", "/f",
                                                          "2024-06-01 10:00:00", "", ""})
                        .has_value());
        testing::exec(db->handle(),
                      "PRAGMA user_version = " + std::to_string(latest_schema_version() + 1) +
                          "; PRAGMA journal_mode = DELETE; CREATE TABLE from_the_future (x)");
    }
    const std::string bytes = testing::file_bytes(path);
    const std::string text(newer_store_text);
    EXPECT_EQ(text, "This local database was written by a newer version of Zorvane Backup Manager");

    const auto opened = LocalDb::open(path.string());
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), text);
    const auto via_commands = open_db();
    ASSERT_FALSE(via_commands.has_value());
    EXPECT_EQ(via_commands.error(), "DB error: " + text);

    EXPECT_EQ(testing::file_bytes(path), bytes);
    EXPECT_FALSE(fs::exists(path.string() + "-wal"));
}

// One end of a pipe each way between the test and a child process.
class Pipe {
  public:
    Pipe() { EXPECT_EQ(::pipe(ends_.data()), 0); }
    ~Pipe() {
        close_write();
        if (ends_[0] >= 0) {
            ::close(ends_[0]);
        }
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    void send(char byte) const { EXPECT_EQ(::write(ends_[1], &byte, 1), 1); }
    // The next byte, or 0 once every writer has closed its end (a child that
    // ended without sending).
    [[nodiscard]] char receive() const {
        char byte = 0;
        return ::read(ends_[0], &byte, 1) == 1 ? byte : '\0';
    }
    // Called in the test after the children that write are started, so that
    // receive() sees the end when they are gone.
    void close_write() {
        if (ends_[1] >= 0) {
            ::close(ends_[1]);
            ends_[1] = -1;
        }
    }

  private:
    std::array<int, 2> ends_{-1, -1};
};

// A child process that runs `body` and ends with its status; killed and
// reaped when the test leaves early.
class ChildProcess {
  public:
    explicit ChildProcess(const std::function<int()>& body) : pid_(::fork()) {
        if (pid_ == 0) {
            ::_exit(body());
        }
        EXPECT_GT(pid_, 0);
    }
    ~ChildProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            static_cast<void>(wait());
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void kill_now() const { EXPECT_EQ(::kill(pid_, SIGKILL), 0); }
    // The raw wait status once the child has ended.
    int wait() {
        int status = 0;
        EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
        pid_ = -1;
        return status;
    }

  private:
    pid_t pid_;
};

// A connection of a child process, as LocalDb::open makes one before it migrates.
sqlite3* open_in_child(const fs::path& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        ::_exit(90);
    }
    sqlite3_busy_timeout(db, 5000);
    return db;
}

// The first step with a hook run inside its transaction, after its work.
std::vector<MigrationStep> hooked_first_step(const std::function<void()>& after_work) {
    return {{"the first step, hooked", [after_work](sqlite3* db) {
                 auto done = migration_steps()[0].apply(db);
                 after_work();
                 return done;
             }}};
}

// Killed in the middle of a migration (its work done, not committed, its
// pages already in the write-ahead log), a store is still the old one with
// every row; the next open migrates it.
TEST(Migrations, AKillInTheMiddleLeavesTheOldStoreAndTheNextOpenMigrates) {
    const Rows new_schema = normalized_new_schema();
    const testing::ScopedDataFolders folders;
    const fs::path path = folders.db_file();
    testing::make_shipped_store(path, testing::first_release_shape(), 20000);
    Rows rows_before;
    Rows schema_before;
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
        rows_before = user_rows(raw);
        schema_before = normalized_schema(raw);
        sqlite3_close(raw);
    }
    ASSERT_FALSE(fs::exists(path.string() + "-wal"));

    Pipe working;
    const Pipe never;
    ChildProcess child([&] {
        sqlite3* db = open_in_child(path);
        const auto steps = hooked_first_step([&] {
            working.send('w');
            static_cast<void>(never.receive());  // until killed
        });
        return migrate_schema(db, steps) ? 0 : 1;
    });
    working.close_write();
    ASSERT_EQ(working.receive(), 'w');
    EXPECT_GT(fs::file_size(path.string() + "-wal"), 0u) << "the step's pages reached the log";
    child.kill_now();
    const int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status));

    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
        EXPECT_EQ(query(raw, "PRAGMA user_version"), (Rows{{"0"}}));
        EXPECT_EQ(normalized_schema(raw), schema_before);
        EXPECT_EQ(user_rows(raw), rows_before);
        sqlite3_close(raw);
    }
    auto db = LocalDb::open(path.string());
    ASSERT_TRUE(db.has_value()) << db.error();
    EXPECT_EQ(query(db->handle(), "PRAGMA user_version"),
              (Rows{{std::to_string(latest_schema_version())}}));
    EXPECT_EQ(user_rows(db->handle()), rows_before);
    EXPECT_EQ(normalized_schema(db->handle()), new_schema);
    EXPECT_EQ(query(db->handle(), "PRAGMA integrity_check"), (Rows{{"ok"}}));
    EXPECT_EQ(query(db->handle(), "SELECT file_count FROM synced_totals"),
              query(db->handle(), "SELECT COUNT(*) FROM synced_files"));
}

// Counts the calls and tells the test of the first: the connection is then
// waiting for the write lock another connection holds.
struct BusySignal {
    const Pipe* pipe = nullptr;
    int calls = 0;
};

int signal_busy(void* context, int /*tries*/) {
    auto* busy = static_cast<BusySignal*>(context);
    if (busy->calls++ == 0) {
        busy->pipe->send('b');
    }
    sqlite3_sleep(1);
    return busy->calls < 20000 ? 1 : 0;  // gives up after some 20 s
}

// Two processes open one old store at once: the second finds the first
// migrating (its version still 0), waits for the write lock, reads the
// version again and finds nothing left to do.
TEST(Migrations, TwoProcessesOpeningOneOldStoreMigrateItOnce) {
    const testing::ScopedDataFolders folders;
    const fs::path path = folders.db_file();
    testing::make_shipped_store(path, testing::first_release_shape(), 2000);
    Rows rows_before;
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
        rows_before = user_rows(raw);
        sqlite3_close(raw);
    }

    Pipe first_inside;
    Pipe first_go;
    ChildProcess first([&] {
        sqlite3* db = open_in_child(path);
        const std::vector<MigrationStep> steps = {{"the first step, held", [&](sqlite3* d) {
                                                       first_inside.send('i');
                                                       static_cast<void>(first_go.receive());
                                                       return migration_steps()[0].apply(d);
                                                   }}};
        const bool migrated = migrate_schema(db, steps).has_value();
        sqlite3_close(db);
        return migrated ? 0 : 1;
    });
    first_inside.close_write();
    ASSERT_EQ(first_inside.receive(), 'i');

    // Made after the first child started, so that only the second holds
    // their writing ends: the test sees their end when the second ends.
    Pipe second_waits;
    Pipe second_applied;
    ChildProcess second([&] {
        sqlite3* db = open_in_child(path);
        BusySignal busy{&second_waits};
        sqlite3_busy_handler(db, signal_busy, &busy);
        const auto steps = hooked_first_step([&] { second_applied.send('a'); });
        const bool migrated = migrate_schema(db, steps).has_value();
        sqlite3_close(db);
        return migrated ? 0 : 1;
    });
    second_waits.close_write();
    second_applied.close_write();
    ASSERT_EQ(second_waits.receive(), 'b');
    first_go.send('g');

    const int first_status = first.wait();
    const int second_status = second.wait();
    EXPECT_TRUE(WIFEXITED(first_status) && WEXITSTATUS(first_status) == 0);
    EXPECT_TRUE(WIFEXITED(second_status) && WEXITSTATUS(second_status) == 0);
    EXPECT_EQ(first_inside.receive(), '\0') << "the first applied the step once";
    EXPECT_EQ(second_applied.receive(), '\0') << "the second applied nothing";

    auto db = LocalDb::open(path.string());
    ASSERT_TRUE(db.has_value()) << db.error();
    EXPECT_EQ(query(db->handle(), "PRAGMA user_version"),
              (Rows{{std::to_string(latest_schema_version())}}));
    EXPECT_EQ(user_rows(db->handle()), rows_before);
}

}  // namespace
}  // namespace zv
