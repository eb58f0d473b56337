/*
 * Drives whole sync runs against a local HTTP server and compares what each run leaves behind: the
 * returned result, the log lines, the rows in the local store and the files on disk. A test first
 * prepares the server and any stored state, then calls run, then opens the store afresh to read
 * the outcome. Generated data and canned faults come from the world's own server. Listings that
 * need exact pages or out-of-range numbers come from a stub whose address is handed to the world.
 * Results are compared as whole values, so counts, byte totals and message wording are all part of
 * what is pinned down.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "store/config.h"
#include "store/records.h"
#include "store/run_failures.h"
#include "sync/stub_api.h"
#include "sync/sync_coordinator.h"
#include "sync/sync_world.h"

namespace zv {
namespace {

using sync_test::make_server;
using sync_test::make_version;
using sync_test::SyncWorld;

// Ends both a run that found no servers and one whose listed versions were already recorded:
// neither is an error, and the two read the same.
constexpr const char* no_servers_message = "Downloaded 0 file(s) (0 B) \u2014 0 error(s)";

// Takes its argument by value, so the caller's lines keep their order. Use it where downloads
// overlap and the order of their lines is not fixed; where the order matters, compare the lines
// directly.
std::vector<std::string> sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// EXPECT is used because ASSERT returns without a value and so does not compile in a function that
// returns one. A failed query is therefore reported here and then looks like an empty list to the
// caller.
std::vector<SyncedFile> synced_files(SyncWorld& world) {
    LocalDb db = world.db();
    auto files = list_synced_files(db, -1, 0, std::nullopt);
    EXPECT_TRUE(files.has_value());
    return files.value_or(std::vector<SyncedFile>{});
}

// The limit of 1000 is far above the one or two runs a test makes, so a size check on the result
// also catches a surplus row.
std::vector<SyncLogEntry> sync_log(SyncWorld& world) {
    LocalDb db = world.db();
    auto entries = list_sync_log(db, 1000);
    EXPECT_TRUE(entries.has_value());
    return entries.value_or(std::vector<SyncLogEntry>{});
}

// An empty optional means the key was not found, which is how the tests tell that a run did not
// set its last sync time.
std::optional<std::string> config_value(SyncWorld& world, std::string_view key) {
    LocalDb db = world.db();
    return get_config(db, key);
}

// The first case lacks both values and expects the message about the address, so the address is
// checked before the token. An empty string counts as missing, just like an absent key.
TEST(SyncRunEarlyEnd, MissingConfigurationEndsTheRunWithoutARecord) {
    const std::string not_configured =
        "Not configured \u2014 open Settings to connect to the server.";
    const std::string not_authenticated = "Not authenticated \u2014 open Settings to log in.";
    const struct {
        std::optional<std::string> url;
        std::optional<std::string> token;
        std::string message;
    } cases[] = {
        {std::nullopt, std::nullopt, not_configured},
        {"", "token", not_configured},
        {"http://127.0.0.1:9", std::nullopt, not_authenticated},
        {"http://127.0.0.1:9", "", not_authenticated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message + " url=" + c.url.value_or("(absent)"));
        // A new world for each case keeps the settings stored by one case from reaching the next.
        SyncWorld world;
        {
            // The block ends the life of this handle before the run starts.
            LocalDb db = world.db();
            // An absent value leaves the key unwritten, which is a different state from storing an
            // empty string; the table covers both.
            if (c.url) {
                ASSERT_TRUE(set_config(db, config_key::server_url, *c.url).has_value());
            }
            if (c.token) {
                ASSERT_TRUE(set_config(db, config_key::desktop_token, *c.token).has_value());
            }
        }
        EXPECT_EQ(world.run(), (SyncResult{0, 0, 0, c.message}));
        EXPECT_TRUE(sync_log(world).empty());
        EXPECT_FALSE(config_value(world, config_key::last_sync_time).has_value());
    }
}

TEST(SyncRunEarlyEnd, UnusableDatabaseFolderIsOneError) {
    SyncWorld world;
    // A regular file stands where a parent folder is needed, so creating the folder fails whatever
    // rights the user has. Removing permissions instead would not stop a run as root.
    const auto blocker = world.folders.root() / "not-a-folder";
    std::ofstream(blocker) << "x";
    world.env.db_path = (blocker / "ZorvaneBackupManager" / "local.db").string();

    const SyncResult direct = run_sync(world.env);
    EXPECT_EQ(direct.errors, 1);
    EXPECT_EQ(direct.files_downloaded, 0);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. The text after the prefix is left open.
    EXPECT_EQ(
        direct.message.rfind("Cannot open local DB: Invalid path: Cannot create DB directory: ", 0),
        0u)
        << direct.message;
    // Through the coordinator the words are the same: it does not get in the way.
    SyncCoordinator coordinator(world.env);
    EXPECT_EQ(coordinator.run(), direct);
}

// GoogleTest builds a new fixture for each test, so no test sees the store or files of another.
// The world starts unconfigured: start_server is enough to make a run possible, while a test with
// its own stub must call configure.
class SyncRunTest : public ::testing::Test {
  protected:
    SyncWorld world;
};

// No servers is a success: the run is logged as finished and the last sync time is set, unlike the
// early ends above, which leave neither.
TEST_F(SyncRunTest, EmptyServerListFinishesTheRunAndItsRecord) {
    world.start_server({});
    EXPECT_EQ(world.run(), (SyncResult{0, 0, 0, no_servers_message}));

    const auto log = sync_log(world);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].finished_at.has_value());
    EXPECT_EQ(log[0].message, no_servers_message);
    EXPECT_TRUE(config_value(world, config_key::last_sync_time).has_value());
}

// A run that got as far as asking the server does leave a log row, even though it failed. The last
// sync time stays unset, and the error text in the reply becomes the tail of the message.
TEST_F(SyncRunTest, ServerListFailureEndsTheRunWithOneError) {
    world.start_server({});
    devserver::Faults faults;
    faults.canned.push_back({"servers", 503, R"({"error": "maintenance"})"});
    world.server->set_faults(faults);

    const SyncResult result = world.run();
    EXPECT_EQ(result, (SyncResult{0, 0, 1, "Failed to fetch servers: maintenance"}));
    const auto log = sync_log(world);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].message, result.message);
    EXPECT_EQ(log[0].errors, 1);
    EXPECT_FALSE(config_value(world, config_key::last_sync_time).has_value());
}

// One run over names that are awkward or hostile: every file lands where the
// layout says, the record keeps what the server sent, and nothing escapes.
TEST_F(SyncRunTest, LayoutDefusesNamesAndNothingLeavesTheSyncFolder) {
    using namespace std::string_literals;
    const struct {
        std::uint64_t server_id;
        // In server, app and file names, characters such as ':', '/', '?' and NUL become '_'. A
        // name that is empty, "." or ".." gets a leading '_', so ".." turns into the harmless
        // folder name "_..".
        std::string server;
        std::string app;
        // The first ten bytes become the date folder: "/etc/passwd" is cut to "/etc/passw" and
        // then written "_etc_passw". Text shorter than ten bytes gives "unknown-date", and so does
        // a cut through a character: in the third case the tenth byte is the first half of a
        // two-byte letter.
        std::string created_at;
        // The last case needs the s suffix on its literal: without it the string would end at the
        // NUL and hold just "a".
        std::string file;
        std::string expected;  // relative to the sync folder
    } cases[] = {
        {1, "db01:prod", "web/api", "2024-05-01T10:00:00Z", "dump?.sql",
         "db01_prod/web_api/2024-05-01/dump_.sql"},
        {1, "db01:prod", "app", "2024-5-1", "short.txt", "db01_prod/app/unknown-date/short.txt"},
        {1, "db01:prod", "app", "2024-05-0\xC3\xA9T10", "split.txt",
         "db01_prod/app/unknown-date/split.txt"},
        {2, "..", "..", "../../../../etc/passwd", "..", "_../_../.._.._.._./_.."},
        {3, "", "", "/etc/passwd", "", "_/_/_etc_passw/_"},
        {4, ".", ".", "C:/Windows\\System32", "a\0b"s, "_./_./C:_Windows/a_b"},
    };
    devserver::DataSet data;
    std::uint64_t version_id = 100;
    for (const auto& c : cases) {
        // Looks at the last server added and no further, so cases of one server must stand next to
        // each other in the table; otherwise that server would be listed twice.
        if (data.servers.empty() || data.servers.back().id != c.server_id) {
            data.servers.push_back(make_server(c.server_id, c.server));
        }
        // Raised before use, so the first case gets id 101. The id also goes into the size, giving
        // 401 to 406 bytes, so two files swapped by mistake would differ.
        ++version_id;
        data.versions.push_back(
            make_version(version_id, c.server_id, c.app, c.file, 300 + version_id, c.created_at));
    }
    world.start_server(data);

    const SyncResult result = world.run();
    EXPECT_EQ(result.files_downloaded, static_cast<std::int64_t>(std::size(cases)));
    EXPECT_EQ(result.errors, 0);

    std::vector<std::string> expected_files;
    for (const auto& c : cases) {
        expected_files.push_back(c.expected);
    }
    // The lists are compared element by element, so the expected paths must be in sorted order
    // too.
    std::sort(expected_files.begin(), expected_files.end());
    EXPECT_EQ(sync_test::files_below(world.sync_folder), expected_files);
    // Outside the sync folder only the database folder holds files.
    for (const std::string& file : sync_test::files_below(world.folders.root())) {
        EXPECT_TRUE(file.starts_with("sync/") || file.starts_with("data/ZorvaneBackupManager/"))
            << file;
    }

    const auto rows = synced_files(world);
    ASSERT_EQ(rows.size(), std::size(cases));
    for (const SyncedFile& row : rows) {
        // Undoes the numbering above: id 103 gives index 2, the "split.txt" case. The checked at()
        // comes before the plain array access, so a stray id throws instead of reading past the
        // table.
        const auto index = static_cast<std::size_t>(row.version_id - 101);
        const auto& version = data.versions.at(index);
        const auto& c = cases[index];
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(row.local_path, (world.sync_folder / c.expected).string());
        EXPECT_EQ(row.file_name, c.file);  // as sent, not sanitised
        EXPECT_EQ(row.server_name, c.server);
        EXPECT_EQ(row.app_name, c.app);
        EXPECT_EQ(row.server_id, static_cast<std::int64_t>(c.server_id));
        EXPECT_EQ(row.file_size, static_cast<std::int64_t>(version.file_size));
        // Hash and content are both recomputed from id and size, so the test needs no stored copy
        // of the bytes.
        EXPECT_EQ(row.file_hash, devserver::version_hash(version.version_id, version.file_size));
        EXPECT_EQ(row.status, "ok");
        EXPECT_EQ(sync_test::read_file(row.local_path),
                  devserver::version_content(version.version_id, version.file_size));
    }
}

TEST_F(SyncRunTest, SummaryCountsFilesAndBytes) {
    world.start_server({{make_server(1, "s")},
                        {make_version(1, 1, "a", "one", 1000), make_version(2, 1, "a", "two", 2000),
                         make_version(3, 1, "a", "three", 3000)}});
    // A KB is 1024 bytes here: 6000 / 1024 is 5.86, shown as 5.9. Dividing by 1000 would show 6.0.
    const std::string message = "Downloaded 3 file(s) (5.9 KB) \u2014 0 error(s)";
    EXPECT_EQ(world.run(), (SyncResult{3, 6000, 0, message}));

    const auto log = sync_log(world);
    ASSERT_EQ(log.size(), 1u);
    // The id and both times are copied from the row itself, so this comparison really tests the
    // counts and the message. That is why the finish time gets its own check below.
    EXPECT_EQ(log[0], (SyncLogEntry{log[0].id, log[0].started_at, log[0].finished_at, 3, 6000, 0,
                                    message}));
    EXPECT_TRUE(log[0].finished_at.has_value());
    EXPECT_TRUE(world.log_lines().empty());
}

TEST_F(SyncRunTest, RecordedVersionsAreNeverDownloadedAgain) {
    world.start_server(
        {{make_server(1, "s")},
         {make_version(1, 1, "a", "one", 100), make_version(2, 1, "a", "two", 200)}});
    {
        LocalDb db = world.db();
        NewSyncedFile recorded;
        recorded.version_id = 2;
        recorded.server_id = 1;
        recorded.file_name = "two";
        recorded.origin = world.origin;
        // No file exists at this path. The version must be skipped because its row exists, not
        // because a file was found.
        recorded.local_path = "elsewhere";
        ASSERT_TRUE(record_synced_file(db, recorded).has_value());
    }
    EXPECT_EQ(world.run(),
              (SyncResult{1, 100, 0, "Downloaded 1 file(s) (100 B) \u2014 0 error(s)"}));
    EXPECT_EQ(world.server->downloads_served(2), 0u);

    // A file the user deleted stays deleted, also when the server lists it again.
    const auto one = world.sync_folder / "s/a/2024-05-01/one";
    ASSERT_TRUE(std::filesystem::remove(one));
    {
        LocalDb db = world.db();
        // Without a last sync time the next run lists from the beginning. Otherwise version 1
        // could be missing from the listing and the test would pass without consulting the record.
        ASSERT_TRUE(delete_config(db, config_key::last_sync_time).has_value());
    }
    EXPECT_EQ(world.run(), (SyncResult{0, 0, 0, no_servers_message}));
    EXPECT_FALSE(std::filesystem::exists(one));
    // Still the one download from the first run.
    EXPECT_EQ(world.server->downloads_served(1), 1u);
}

// Both versions map to the same path. Version 1, listed first, gets the plain name and version 2
// gets its id before the extension, whichever download ends first. The different sizes show up any
// mix-up of contents.
TEST_F(SyncRunTest, VersionsSharingADestinationEachKeepTheirOwnFile) {
    world.start_server({{make_server(1, "s")},
                        {make_version(1, 1, "a", "dump.sql", 500, "2024-05-01T01:00:00Z"),
                         make_version(2, 1, "a", "dump.sql", 700, "2024-05-01T02:00:00Z")}});
    EXPECT_EQ(world.run().files_downloaded, 2);
    const auto first = world.sync_folder / "s/a/2024-05-01/dump.sql";
    const auto second = world.sync_folder / "s/a/2024-05-01/dump (v2).sql";
    EXPECT_EQ(sync_test::read_file(first), devserver::version_content(1, 500));
    EXPECT_EQ(sync_test::read_file(second), devserver::version_content(2, 700));
    for (const SyncedFile& row : synced_files(world)) {
        EXPECT_EQ(row.local_path, (row.version_id == 1 ? first : second).string());
    }
}

TEST_F(SyncRunTest, RefusedDownloadsAreLoggedCountedAndNotRecorded) {
    world.start_server({{make_server(1, "s")},
                        {make_version(7, 1, "a", "x", 100), make_version(8, 1, "a", "y", 100)}});
    devserver::Faults faults;
    faults.canned.push_back({"download", 404, R"({"error": "Backup version not found"})"});
    world.server->set_faults(faults);

    EXPECT_EQ(world.run(), (SyncResult{0, 0, 2, "Downloaded 0 file(s) (0 B) \u2014 2 error(s)"}));
    // Downloads run side by side: their lines come in the order they end.
    EXPECT_EQ(sorted(world.log_lines()),
              (std::vector<std::string>{
                  "[sync] Download failed for version 7: Backup version not found\n",
                  "[sync] Download failed for version 8: Backup version not found\n"}));
    EXPECT_TRUE(synced_files(world).empty());
    // The listing would include staged partial files as well, so an empty one means the refused
    // downloads left nothing behind.
    EXPECT_TRUE(sync_test::files_below(world.sync_folder).empty());

    // The run's row keeps why it had errors: the same lines, without their newline.
    const auto log = sync_log(world);
    ASSERT_EQ(log.size(), 1u);
    LocalDb db = world.db();
    EXPECT_EQ(sorted(list_run_failures(db, log[0].id).value_or(std::vector<std::string>{})),
              (std::vector<std::string>{
                  "[sync] Download failed for version 7: Backup version not found",
                  "[sync] Download failed for version 8: Backup version not found"}));
    // Each line names the file it is about.
    auto details = list_run_failure_details(db, log[0].id).value_or(std::vector<RunFailure>{});
    // Sorts whole entries by their line, so each file name stays with its own message.
    std::ranges::sort(details, {}, &RunFailure::line);
    EXPECT_EQ(details, (std::vector<RunFailure>{
                           {"[sync] Download failed for version 7: Backup version not found", "x"},
                           {"[sync] Download failed for version 8: Backup version not found", "y"},
                       }));
}

// The next run lists "since" the last one: a run that failed a download must not
// move that point past the versions it failed, or they would never be offered again.
TEST_F(SyncRunTest, FailedVersionsAreOfferedAgainByTheNextRun) {
    world.start_server(
        {{make_server(1, "s")}, {make_version(7, 1, "a", "x", 100, "2024-05-01T10:00:00Z")}});
    {
        LocalDb db = world.db();
        // A known starting point, ten hours before the version was created, so the version is new
        // to the run and any change to the stored time is visible.
        ASSERT_TRUE(set_config(db, config_key::last_sync_time, "2024-05-01 00:00:00"));
    }
    devserver::Faults faults;
    faults.canned.push_back({"download", 503, R"({"error": "busy"})"});
    world.server->set_faults(faults);
    EXPECT_EQ(world.run().errors, 1);
    EXPECT_EQ(config_value(world, config_key::last_sync_time), "2024-05-01 00:00:00");

    // An empty set of faults replaces the previous one, so the same server now serves the
    // download.
    world.server->set_faults({});
    EXPECT_EQ(world.run(),
              (SyncResult{1, 100, 0, "Downloaded 1 file(s) (100 B) \u2014 0 error(s)"}));
    const auto advanced = config_value(world, config_key::last_sync_time);
    ASSERT_TRUE(advanced.has_value());
    // The time is stored as text with the year first and fixed-width fields, so comparing strings
    // compares times.
    EXPECT_GT(*advanced, "2024-05-01 00:00:00");
}

// Ids and sizes arrive as unsigned 64-bit numbers but are stored signed: a value
// that does not fit must fail that version rather than wrap to a wrong number.
TEST_F(SyncRunTest, IdsAndSizesBeyondTheStoreRangeFailTheirVersion) {
    using sync_test::stub_version;
    // This is 9223372036854775808, the smallest value that does not fit. The cast comes before the
    // addition because adding 1 to the signed maximum would overflow.
    constexpr std::uint64_t too_big =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    const sync_test::StubApi api(
        {sync_test::stub_server(1, "s"), sync_test::stub_server(too_big, "big")},
        [&](std::uint64_t server, std::uint32_t) -> sync_test::StubApi::Answer {
            if (server == 1) {
                // Puts the oversized number in the version id, then in the file size; the second
                // server carries it as its own id. The valid version 4 in between must still
                // arrive, as the 9 bytes "content-4".
                return {200, sync_test::stub_page(
                                 {stub_version(too_big, 1, "id"),
                                  stub_version(3, 1, "size", too_big), stub_version(4, 1, "fine")},
                                 1)};
            }
            return {200, sync_test::stub_page(
                             nlohmann::json::array({stub_version(5, too_big, "server")}), 1)};
        });
    world.configure(api.base_url(), "token");

    EXPECT_EQ(world.run(), (SyncResult{1, 9, 3, "Downloaded 1 file(s) (9 B) \u2014 3 error(s)"}));
    // Compared unsorted on purpose: these refusals have to be logged in the order of the listing.
    EXPECT_EQ(
        world.log_lines(),
        (std::vector<std::string>{
            "[sync] Download failed for version 9223372036854775808: Version id too large for "
            "the local store\n",
            "[sync] Download failed for version 3: File size too large for the local store\n",
            "[sync] Download failed for version 5: Server id too large for the local store\n"}));
    const auto rows = synced_files(world);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].version_id, 4);
    EXPECT_EQ(sync_test::files_below(world.sync_folder),
              std::vector<std::string>{"s/app/2024-05-01/fine"});
}

// Paging: the run counts its own pages and stops at `pages` or at an empty page.
TEST_F(SyncRunTest, PagingStopsAtTheLastOrAtAnEmptyPage) {
    using sync_test::stub_page;
    using sync_test::stub_version;
    const nlohmann::json none = nlohmann::json::array();
    const sync_test::StubApi api(
        {sync_test::stub_server(1, "three-pages-second-empty"),
         sync_test::stub_server(2, "one-page"), sync_test::stub_server(3, "two-pages")},
        [&](std::uint64_t server, std::uint32_t page) -> sync_test::StubApi::Answer {
            // Announces three pages but sends nothing on the second, so page 3 must not be
            // requested.
            if (server == 1) {
                return {200, stub_page(page == 1 ? nlohmann::json::array({stub_version(10, 1, "a")})
                                                 : none,
                                       3)};
            }
            if (server == 2) {
                return {200, stub_page(nlohmann::json::array({stub_version(20, 2, "b")}), 1)};
            }
            // Gives version 31 on page 1 and version 32 on page 2. With versions 10 and 20 from
            // the other servers that makes the four downloads expected below.
            return {200, stub_page(nlohmann::json::array(
                                       {stub_version(30 + page, 3, "c" + std::to_string(page))}),
                                   2)};
        });
    world.configure(api.base_url(), "token");

    const SyncResult result = world.run();
    EXPECT_EQ(result.files_downloaded, 4);
    EXPECT_EQ(result.errors, 0);
    // The exact request order: one server is listed to its end before the next begins, and page
    // numbers start at 1.
    EXPECT_EQ(api.listings(), (std::vector<std::pair<std::uint64_t, std::uint32_t>>{
                                  {1, 1}, {1, 2}, {2, 1}, {3, 1}, {3, 2}}));
    EXPECT_EQ(sync_test::read_file(world.sync_folder / "three-pages-second-empty/app/2024-05-01/a"),
              "content-10");
}

TEST_F(SyncRunTest, AFailingListingLeavesOnlyThatServer) {
    const sync_test::StubApi api(
        {sync_test::stub_server(1, "first"), sync_test::stub_server(2, "second")},
        [](std::uint64_t server, std::uint32_t) -> sync_test::StubApi::Answer {
            if (server == 1) {
                return {500, R"({"error": "listing broke"})"};
            }
            return {200, sync_test::stub_page(
                             nlohmann::json::array({sync_test::stub_version(20, 2, "b")}), 1)};
        });
    world.configure(api.base_url(), "token");

    // The failed listing costs one error, and the second server still delivers the 10 bytes of
    // "content-20".
    EXPECT_EQ(world.run(), (SyncResult{1, 10, 1, "Downloaded 1 file(s) (10 B) \u2014 1 error(s)"}));
    EXPECT_EQ(
        world.log_lines(),
        (std::vector<std::string>{"[sync] Error fetching backups for first: listing broke\n"}));
    // The failed page is requested once and not tried again within the same run.
    EXPECT_EQ(api.listings(),
              (std::vector<std::pair<std::uint64_t, std::uint32_t>>{{1, 1}, {2, 1}}));
}

}  // namespace
}  // namespace zv
