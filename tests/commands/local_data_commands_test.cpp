// get_synced_files, get_sync_log, get_sync_status, get_disk_usage and open_folder.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "command_harness.h"
#include "platform/file_lock.h"
#include "platform/folder_opener_linux.h"
#include "store/config.h"
#include "store/failed_files.h"
#include "store/records.h"
#include "store/run_failures.h"
#include "store/store_paths.h"
#include "support/eventually.h"

namespace zv::testing {
namespace {

// Seeds a temporary store through the store functions, then runs commands through the harness and
// compares their answers, often as dumped text so that the order of keys counts too. Rows come
// from one builder that derives their text fields from the version and server ids, so an expected
// row can be worked out from the call that made it. The two folder tests leave stored rows aside:
// one checks what reaches the harness's recording opener, the other builds dispatchers around the
// Linux opener and waits for each answer through a promise.
NewSyncedFile file(std::int64_t version, std::int64_t server, std::int64_t size,
                   std::string synced_at) {
    // For example, file(4, 2, 800, ...) gives srv-2, v4.sql, hash4 and /sync/v4.sql, which the
    // whole-row test spells out again. Nothing is written at local_path; only the row exists.
    return NewSyncedFile{
        .version_id = version,
        .server_id = server,
        .server_name = "srv-" + std::to_string(server),
        .app_name = "app",
        .backup_type = "database",
        .file_name = "v" + std::to_string(version) + ".sql",
        .file_size = size,
        .file_hash = "hash" + std::to_string(version),
        .local_path = "/sync/v" + std::to_string(version) + ".sql",
        .synced_at = std::move(synced_at),
        .origin = "",
        .created_at = "",
    };
}

// Keeps the order of the answer, so comparing the result with a list checks sorting and paging as
// well as which rows came back.
std::vector<std::int64_t> version_ids(const nlohmann::ordered_json& files) {
    std::vector<std::int64_t> ids;
    for (const auto& f : files) {
        ids.push_back(f["version_id"].get<std::int64_t>());
    }
    return ids;
}

// Four files of two servers, synced one minute apart (version 4 newest), and
// version 3 marked failed: counted as a file, not as bytes.
class SeededStore : public ::testing::Test {
  protected:
    // The sizes double from 100 to 800, so each subset of rows has its own sum: 1100 bytes can
    // only be versions 1, 2 and 4, without 3. A failed ASSERT here makes GoogleTest skip the test
    // body.
    void SetUp() override {
        auto db = harness.open_store();
        ASSERT_TRUE(record_synced_file(db, file(1, 1, 100, "2024-05-01 10:01:00")));
        ASSERT_TRUE(record_synced_file(db, file(2, 2, 200, "2024-05-01 10:02:00")));
        ASSERT_TRUE(record_synced_file(db, file(3, 1, 400, "2024-05-01 10:03:00")));
        ASSERT_TRUE(record_synced_file(db, file(4, 2, 800, "2024-05-01 10:04:00")));
        // An UPDATE that matches no row also returns SQLITE_OK, so this check only proves that the
        // statement ran. The totals test is what shows that version 3 was changed: otherwise it
        // would see 1500 bytes.
        ASSERT_EQ(sqlite3_exec(db.handle(),
                               "UPDATE synced_files SET status = 'failed' WHERE version_id = 3",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }

    // GoogleTest builds a new fixture object for each test, so every test starts from its own
    // harness and freshly seeded rows.
    CommandHarness harness;
};

// The failed version 3 is listed like the others; status plays no part in paging or filtering.
TEST_F(SeededStore, SyncedFilesPagesAndFilters) {
    struct Case {
        const char* args;
        std::vector<std::int64_t> versions;
    };
    // Rows come newest first, and the server filter applies before limit and offset: server 1 has
    // versions 3 and 1, so limit 1 with offset 1 gives 1, where the unfiltered list would give 3.
    // A null serverId means the same as none, a limit of -1 means no limit, and an unknown server
    // or an offset past the end gives an empty array, not an error.
    const Case cases[] = {
        {R"({"limit":50,"offset":0})", {4, 3, 2, 1}},
        {R"({"limit":50,"offset":0,"serverId":null})", {4, 3, 2, 1}},
        {R"({"limit":-1,"offset":0})", {4, 3, 2, 1}},
        {R"({"limit":2,"offset":1})", {3, 2}},
        {R"({"limit":50,"offset":0,"serverId":2})", {4, 2}},
        {R"({"limit":1,"offset":1,"serverId":1})", {1}},
        {R"({"limit":50,"offset":0,"serverId":99})", {}},
        {R"({"limit":50,"offset":4})", {}},
        {R"({"limit":0,"offset":0})", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto files = harness.ok("get_synced_files", c.args);
        // A JSON null iterates as if it were empty and would pass the cases that expect no rows,
        // so the type is checked first.
        ASSERT_TRUE(files.is_array());
        EXPECT_EQ(version_ids(files), c.versions);
    }
}

TEST_F(SeededStore, SyncedFileIsTheWholeRowInColumnOrder) {
    // Server 2 owns versions 2 and 4, so a limit of one returns the newer, version 4.
    const auto files = harness.ok("get_synced_files", R"({"limit":1,"offset":0,"serverId":2})");
    ASSERT_EQ(files.size(), 1U);
    const auto& row = files[0];
    EXPECT_TRUE(row["id"].is_number_integer());
    // The store assigns the id, so it is copied from the answer after its type has been checked.
    // ordered_json keeps the order of insertion, which makes the dumped comparison below fail if a
    // column moves.
    const nlohmann::ordered_json expected = {{"id", row["id"]},
                                             {"version_id", 4},
                                             {"server_id", 2},
                                             {"server_name", "srv-2"},
                                             {"app_name", "app"},
                                             {"backup_type", "database"},
                                             {"file_name", "v4.sql"},
                                             {"file_size", 800},
                                             {"file_hash", "hash4"},
                                             {"local_path", "/sync/v4.sql"},
                                             {"synced_at", "2024-05-01 10:04:00"},
                                             {"status", "ok"},
                                             {"archive_check", nullptr}};
    EXPECT_EQ(row.dump(), expected.dump());
}

TEST_F(SeededStore, TotalsCountEveryRowButOnlyOkBytes) {
    // The totals are the store's: a file removed from the folder by hand still counts.
    auto db = harness.open_store();
    // Set explicitly because a store without this setting answers with the default path, as the
    // fresh database test shows.
    ASSERT_TRUE(set_config(db, config_key::sync_path, "/sync"));
    ASSERT_TRUE(set_config(db, config_key::last_sync_time, "2024-05-01 10:05:00"));
    ASSERT_TRUE(set_config(db, config_key::last_sync_message, "Downloaded 4 file(s)"));

    // All four rows count as files, but the bytes are 100 + 200 + 800 = 1100: the 400 of the
    // failed version 3 are left out.
    EXPECT_EQ(harness.ok("get_disk_usage").dump(),
              R"({"local_files":4,"local_bytes":1100,"sync_path":"/sync"})");
    // The middle piece needs the raw string delimiter x: its text holds a closing parenthesis
    // followed by a quote, in "file(s)", which would end a plain raw string early.
    EXPECT_EQ(harness.ok("get_sync_status").dump(),
              R"({"is_running":false,"last_sync_time":"2024-05-01 10:05:00",)"
              R"x("last_message":"Downloaded 4 file(s)","files_total":4,"bytes_total":1100,)x"
              R"("next_sync_time":null,"sync_due":false})");
}

// Nothing is seeded here: each command must cope with a store that has no rows and no settings,
// answering with empty arrays, zeros and nulls instead of an error.
TEST(LocalDataCommands, FreshDatabase) {
    CommandHarness harness;
    EXPECT_EQ(harness.ok("get_synced_files", R"({"limit":10,"offset":0})"),
              nlohmann::ordered_json::array());
    EXPECT_EQ(harness.ok("get_sync_log", R"({"limit":100})"), nlohmann::ordered_json::array());
    EXPECT_EQ(harness.ok("get_sync_status").dump(),
              R"({"is_running":false,"last_sync_time":null,"last_message":null,)"
              R"("files_total":0,"bytes_total":0,"next_sync_time":null,"sync_due":false})");
    // The default path depends on the environment, so the expected text is built at run time, and
    // dump() escapes the path as JSON requires.
    const nlohmann::ordered_json usage = {
        {"local_files", 0}, {"local_bytes", 0}, {"sync_path", default_sync_path()}};
    EXPECT_EQ(harness.ok("get_disk_usage").dump(), usage.dump());
}

TEST(LocalDataCommands, SyncLogNewestFirstWithUnfinishedRunsAsNull) {
    CommandHarness harness;
    {
        auto db = harness.open_store();
        // Run i reports i files and 10 * i bytes, so the last finished run, i = 2, must come back
        // with 2 files, 20 bytes and the message "run 2".
        for (int i = 0; i < 3; ++i) {
            const auto id = start_sync_log(db);
            ASSERT_TRUE(id);
            ASSERT_TRUE(
                finish_sync_log(db, *id, i, std::int64_t{i} * 10, 0, "run " + std::to_string(i)));
        }
        ASSERT_TRUE(start_sync_log(db));  // started, never finished
    }
    // Four runs exist, so a limit of 3 drops the oldest, "run 0", and puts the unfinished one
    // first.
    const auto log = harness.ok("get_sync_log", R"({"limit":3})");
    ASSERT_EQ(log.size(), 3U);
    EXPECT_EQ(log[0]["finished_at"], nullptr);
    EXPECT_EQ(log[0]["message"], nullptr);
    // Order is checked by id because runs started this quickly can share the same start time.
    EXPECT_GT(log[0]["id"], log[1]["id"]);
    EXPECT_GT(log[1]["id"], log[2]["id"]);
    const auto& done = log[1];
    // The id and both times are taken from the answer itself, so this comparison proves nothing
    // about their values; the check after it makes sure that finished_at is a string and not null.
    const nlohmann::ordered_json expected = {{"id", done["id"]},
                                             {"started_at", done["started_at"]},
                                             {"finished_at", done["finished_at"]},
                                             {"files_downloaded", 2},
                                             {"bytes_downloaded", 20},
                                             {"errors", 0},
                                             {"message", "run 2"},
                                             {"files_removed", 0},
                                             {"bytes_removed", 0}};
    EXPECT_EQ(done.dump(), expected.dump());
    EXPECT_TRUE(done["finished_at"].is_string());
    EXPECT_EQ(harness.ok("get_sync_log", R"({"limit":-1})").size(), 4U);
}

TEST(LocalDataCommands, SyncFailuresAreTheLinesOfOneRun) {
    CommandHarness harness;
    std::int64_t failed = 0;
    {
        auto db = harness.open_store();
        failed = start_sync_log(db).value_or(0);
        ASSERT_TRUE(record_run_failures(db, failed, {"[sync] one", "[sync] <b>two</b>"}));
        // A second run without failures, to show that lines are not mixed between runs. The query
        // for failed + 1 counts on the store giving it the next id.
        ASSERT_TRUE(start_sync_log(db));
    }
    const auto args = [](std::int64_t id) { return R"({"logId":)" + std::to_string(id) + "}"; };
    // The markup in the second line must come back exactly as recorded; the command does not
    // escape it.
    EXPECT_EQ(harness.ok("get_sync_failures", args(failed)).dump(),
              R"(["[sync] one","[sync] <b>two</b>"])");
    EXPECT_EQ(harness.ok("get_sync_failures", args(failed + 1)), nlohmann::ordered_json::array());
    // An id that no run has gets the same empty array as a run without failures.
    EXPECT_EQ(harness.ok("get_sync_failures", args(999)), nlohmann::ordered_json::array());
}

TEST(LocalDataCommands, SyncProblemsAreTheRunsFailuresGroupedByCause) {
    CommandHarness harness;
    std::int64_t failed = 0;
    {
        auto db = harness.open_store();
        failed = start_sync_log(db).value_or(0);
        // The first and third lines differ only in their version number, so without that prefix
        // they share one cause: count 2, with the first one's "a" as the example. The listing
        // error was recorded with an empty second field, so its example "s" is the server name
        // taken out of the message, which is why the cause reads "Error fetching backups: HTTP 502
        // Bad Gateway".
        ASSERT_TRUE(record_run_failure_details(
            db, failed,
            {{"[sync] Download failed for version 1: Cannot create dir: Permission denied", "a"},
             {"[sync] Error fetching backups for s: HTTP 502 Bad Gateway", ""},
             {"[sync] Download failed for version 2: Cannot create dir: Permission denied", "b"}}));
    }
    EXPECT_EQ(
        harness.ok("get_sync_problems", R"({"logId":)" + std::to_string(failed) + "}").dump(),
        R"([{"cause":"Cannot create dir: Permission denied","kind":"version","count":2,)"
        R"("example":"a","cause_kind":"no_access","folder":""},)"
        R"({"cause":"Error fetching backups: HTTP 502 Bad Gateway",)"
        R"("kind":"listing","count":1,"example":"s","cause_kind":"http_status","folder":""}])");
    EXPECT_EQ(harness.ok("get_sync_problems", R"({"logId":999})"), nlohmann::ordered_json::array());
}

TEST(LocalDataCommands, FailedFilesComeAPageAtATimeWithTheRunsTotal) {
    CommandHarness harness;
    std::int64_t failed = 0;
    {
        auto db = harness.open_store();
        failed = start_sync_log(db).value_or(0);
        std::vector<FailedFile> files;
        files.reserve(3);
        for (int i = 0; i < 3; ++i) {
            // Version ids run from 10 to 12 beside the file names f0 to f2, so a returned entry
            // shows which position it came from.
            files.push_back(FailedFile{.version_id = 10 + i,
                                       .file_name = "f" + std::to_string(i) + " <b>.sql",
                                       .server_name = "s",
                                       .app_name = "a",
                                       .folder = "/sync/s/a/2024-05-01",
                                       .kind = FailureKind::checksum,
                                       .error = "Checksum mismatch: expected 1, got 2"});
        }
        ASSERT_TRUE(record_failed_files(db, failed, files));
    }
    const auto args = [&](int limit, int offset) {
        return R"({"logId":)" + std::to_string(failed) + R"(,"limit":)" + std::to_string(limit) +
               R"(,"offset":)" + std::to_string(offset) + "}";
    };
    // Offset 2 skips f0 and f1, leaving f2 with version 12. The total stays 3 because it counts
    // the run's files, not those on the page.
    EXPECT_EQ(harness.ok("get_failed_files", args(1, 2)).dump(),
              R"({"files":[{"file_name":"f2 <b>.sql","server_name":"s","app_name":"a",)"
              R"("folder":"/sync/s/a/2024-05-01","error":"Checksum mismatch: expected 1, got 2",)"
              R"("cause_kind":"checksum","version_id":12}],"total":3})");
    EXPECT_EQ(harness.ok("get_failed_files", args(100, 0))["files"].size(), 3U);
    EXPECT_EQ(harness.ok("get_failed_files", R"({"logId":999,"limit":100,"offset":0})").dump(),
              R"({"files":[],"total":0})");
    // The offset has no default: leaving it out is an argument error, even where the first page
    // would be the obvious choice.
    EXPECT_EQ(harness.error("get_failed_files", R"({"logId":1,"limit":100})"),
              "invalid args `offset` for command `get_failed_files`: command get_failed_files "
              "missing required key offset");
}

TEST(LocalDataCommands, IsRunningWhileARunHoldsTheSyncLock) {
    CommandHarness harness;
    static_cast<void>(harness.open_store());
    EXPECT_EQ(harness.ok("get_sync_status")["is_running"], false);
    {
        // No run is written to the log here, so the answer can only come from the lock. The path
        // must be the one the command looks at, and the lock is given up when this block ends,
        // which the last check relies on.
        auto lock = FileLock::acquire(db_path() + ".sync-lock");
        ASSERT_TRUE(lock) << lock.error();
        EXPECT_EQ(harness.ok("get_sync_status")["is_running"], true);
    }
    EXPECT_EQ(harness.ok("get_sync_status")["is_running"], false);
}

TEST(OpenFolder, HandsThePathOverUnchanged) {
    CommandHarness harness;
    // Paths that look like an option, do not exist or are empty all reach the opener as they are:
    // the command does no checking of its own, so refusing a path is up to the opener.
    for (const char* path : {"/tmp/with some spaces/x", "-rf", "/does/not/exist", ""}) {
        SCOPED_TRACE(path);
        const Served served = harness.dispatch_json("open_folder", {{"path", path}});
        ASSERT_TRUE(served.answer && served.answer->has_value());
        // The first dereference opens the optional answer, the second the successful result, which
        // is a JSON null.
        EXPECT_EQ(**served.answer, nullptr);
        EXPECT_EQ(harness.folder_opener().opened().back(), path);
    }
    // Opening a folder must not create the database as a side effect.
    EXPECT_FALSE(harness.db_exists());

    // From here the recording opener reports this failure, and the command puts its own prefix
    // before the reason.
    harness.folder_opener().failure = "No such file or directory";
    EXPECT_EQ(harness.error("open_folder", R"({"path":"/tmp"})"),
              "Cannot open folder: No such file or directory");
}

// The real Linux opener, pointed at a stand-in script that writes its arguments
// down, through a dispatcher that uses it.
TEST(OpenFolder, LinuxOpenerStartsTheProgramWithThePathAsOneArgument) {
    const ScopedDataFolders home;
    const std::filesystem::path script = home.root() / "fake-opener";
    const std::filesystem::path record = home.root() / "args.txt";
    {
        std::ofstream out(script);
        // Each argument goes on a line of its own, so a path split at its spaces would show up as
        // several lines. The script writes to a temporary name and renames it at the end, so once
        // the record exists it is complete.
        out << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record.string()
            << ".tmp' && mv '" << record.string() << ".tmp' '" << record.string() << "'\n";
    }
    // Without the execute permission the script could not be started as a program.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);

    const XdgFolderOpener opener(script.string());
    const XdgFolderOpener missing((home.root() / "no-such-program").string());
    // The coordinator and the pool are declared before the dispatchers that use them, so they are
    // destroyed after them.
    SyncCoordinator sync(system_sync_environment());
    const auto pool = make_thread_pool_executor(1);
    for (const auto* used : {&opener, &missing}) {
        Dispatcher dispatcher(CommandServices{.folders = system_known_folders(),
                                              .sync = sync,
                                              .folder_opener = *used,
                                              .executor = *pool,
                                              .http = {}});
        // The answer may arrive on a pool thread, so the promise carries it back and get() blocks
        // until then. The callback captures the promise by reference, which holds because get()
        // returns before this scope ends.
        std::promise<CommandAnswer> answered;
        auto future = answered.get_future();
        ASSERT_TRUE(dispatcher.handle(
            CommandCall{.name = "open_folder",
                        .args = {{"path", "/tmp/a folder; rm -rf x"}},
                        .bytes_payload = false,
                        .respond = [&](CommandAnswer a) { answered.set_value(std::move(a)); }}));
        const CommandAnswer answer = future.get();
        if (used == &opener) {
            ASSERT_TRUE(answer.has_value()) << answer.error();
            // The program runs on its own; wait for it to write its record.
            ASSERT_TRUE(eventually([&] { return std::filesystem::exists(record); },
                                   std::chrono::seconds(60)));
            const std::ifstream in(record);
            std::ostringstream written;
            written << in.rdbuf();
            // The space and the semicolon arrive within a single line, which shows that no shell
            // took the path apart.
            EXPECT_EQ(written.str(), "/tmp/a folder; rm -rf x\n");
        } else {
            ASSERT_FALSE(answer.has_value());
            EXPECT_TRUE(answer.error().starts_with("Cannot open folder: ")) << answer.error();
            // The message must be longer than its prefix, so that a program that cannot be started
            // also gives a reason.
            EXPECT_GT(answer.error().size(), std::string("Cannot open folder: ").size());
        }
    }

    // What the page could be made to send besides a folder never reaches the program.
    std::filesystem::remove(record);
    // The earlier record was removed first; otherwise the final check would find the file left by
    // the successful run. This dispatcher uses the working opener, so a refusal here is due to the
    // path and not to a missing program.
    Dispatcher dispatcher(CommandServices{.folders = system_known_folders(),
                                          .sync = sync,
                                          .folder_opener = opener,
                                          .executor = *pool,
                                          .http = {}});
    for (const char* path : {"file:///etc", "https://example.com/", "--help"}) {
        std::promise<CommandAnswer> answered;
        auto future = answered.get_future();
        ASSERT_TRUE(dispatcher.handle(
            CommandCall{.name = "open_folder",
                        .args = {{"path", path}},
                        .bytes_payload = false,
                        .respond = [&](CommandAnswer a) { answered.set_value(std::move(a)); }}));
        const CommandAnswer answer = future.get();
        ASSERT_FALSE(answer.has_value()) << path;
        EXPECT_EQ(answer.error(),
                  std::string("Cannot open folder: Not an absolute local path: ") + path);
    }
    EXPECT_FALSE(std::filesystem::exists(record)) << "the program ran";
}

}  // namespace
}  // namespace zv::testing
