// get_versions over the versions recorded here: a feed named by server id or
// name, pages that continue from their `next`, the state of each version
// from its row, and the "as of" jump with the page that starts at it.

#include "commands/version_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command_harness.h"
#include "store/config.h"
#include "store/file_status.h"
#include "store/records.h"
#include "store/statement.h"
#include "sync/sha256.h"

namespace zv::testing {
namespace {

// Drives get_versions and save_version_copy through the harness, over rows written straight to its
// store. The fixture records two servers' versions and then edits single rows with SQL, so that
// one feed shows a different state in each version. The rows carry the origin of the same address
// that SetUp puts in the config. Tests that need other rows open the store again in an inner
// scope, which closes it before the next command runs.
constexpr std::string_view server_url = "http://127.0.0.1:9/zorvane/";

// Name, size and path all follow from the id: version 5 is v5.sql with 50 bytes. Nothing is
// written at that path, so a test that copies a file has to set local_path and file_hash itself.
NewSyncedFile version(std::int64_t id, std::int64_t server, std::string created_at) {
    return NewSyncedFile{
        .version_id = id,
        .server_id = server,
        .server_name = "srv-" + std::to_string(server),
        .app_name = "db",
        .backup_type = "database",
        .file_name = "v" + std::to_string(id) + ".sql",
        .file_size = id * 10,
        .file_hash = "",
        .local_path = "/sync/v" + std::to_string(id) + ".sql",
        .synced_at = "2024-05-01 10:00:00",
        .origin = server_origin(server_url),
        .created_at = std::move(created_at),
    };
}

std::string sha256_hex(const std::string& bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.hex_digest().value_or("");
}

// Keeps the order of the answer, so comparing the result checks the sorting as well as which
// versions are there.
std::vector<std::int64_t> ids_of(const nlohmann::ordered_json& answer) {
    std::vector<std::int64_t> ids;
    for (const auto& v : answer["versions"]) {
        ids.push_back(v["version_id"].get<std::int64_t>());
    }
    return ids;
}

class VersionsCommand : public ::testing::Test {
  protected:
    // Ids 1 to 5 rise with their dates, one a day at noon UTC, so newest first reads 5, 4, 3, 2,
    // 1. Version 1 is not edited below and shows the state of an ordinary row.
    void SetUp() override {
        LocalDb db = harness_.open_store();
        ASSERT_TRUE(set_config(db, config_key::server_url, server_url));
        for (int day = 1; day <= 5; ++day) {
            ASSERT_TRUE(record_synced_file(
                db, version(day, 1, "2024-05-0" + std::to_string(day) + "T12:00:00Z")));
        }
        // Newer than all of server 1's versions: it would lead the first page if the feed were not
        // limited to its server.
        ASSERT_TRUE(record_synced_file(db, version(9, 2, "2024-05-09T12:00:00Z")));
        // The states a row can tell.
        ASSERT_TRUE(execute(
            db.handle(), "UPDATE synced_files SET archive_check = 'intact' WHERE version_id = 5"));
        // The reason follows the word "damaged" in the column, while the state expected from it is
        // that one word alone.
        ASSERT_TRUE(execute(db.handle(),
                            "UPDATE synced_files SET archive_check = 'damaged: gzip stream ends "
                            "early' WHERE version_id = 4"));
        ASSERT_TRUE(execute(db.handle(),
                            "UPDATE synced_files SET status = 'missing' WHERE version_id = 3"));
        ASSERT_TRUE(
            execute(db.handle(), "UPDATE synced_files SET status = 'pruned' WHERE version_id = 2"));
    }

    // GoogleTest builds a new fixture for each test, so rows changed in one test do not reach the
    // next.
    CommandHarness harness_;
};

TEST_F(VersionsCommand, PagesNewestFirstWithEachVersionsState) {
    const auto first = harness_.ok("get_versions", R"({"serverId":1,"appName":"db","limit":2})");
    EXPECT_EQ(ids_of(first), (std::vector<std::int64_t>{5, 4}));
    // The whole list is compared, so a key that is added, dropped or renamed fails here.
    EXPECT_EQ(keys_of(first["versions"][0]),
              (std::vector<std::string>{"id", "version_id", "created_at", "size", "type",
                                        "file_name", "local_path", "state", "archive_check"}));
    EXPECT_EQ(first["versions"][0]["created_at"], "2024-05-05T12:00:00Z");
    EXPECT_EQ(first["versions"][0]["size"], 50);
    ASSERT_TRUE(first["more"].get<bool>());
    // `next` holds only the place to go on from, so the feed and the limit are added again. The
    // feed is named by server name this time, which must lead to the same rows as the id did. A
    // limit of 10 leaves room for the three versions that remain.
    nlohmann::json args = first["next"];
    args["serverName"] = "srv-1";
    args["appName"] = "db";
    args["limit"] = 10;
    const auto rest = harness_.ok("get_versions", args.dump());
    EXPECT_EQ(ids_of(rest), (std::vector<std::int64_t>{3, 2, 1}));
    EXPECT_FALSE(rest["more"].get<bool>());
    EXPECT_TRUE(rest["next"].is_null());

    std::vector<std::string> states;
    // The two pages joined run from version 5 down to 1, the order in which the expected states
    // are listed.
    for (const auto& page : {first, rest}) {
        for (const auto& v : page["versions"]) {
            states.push_back(v["state"].get<std::string>());
        }
    }
    EXPECT_EQ(states,
              (std::vector<std::string>{"intact", "damaged", "missing", "removed", "here"}));
}

TEST_F(VersionsCommand, AsOfStartsThePageAtTheNewestVersionAtOrBeforeIt) {
    // A zone in the text keeps the test independent of the machine's zone.
    const auto jump = harness_.ok(
        "get_versions", R"({"serverId":1,"appName":"db","asOf":"2024-05-03T11:59:59Z","limit":2})");
    // The moment asked for is one second before version 3 was made, so version 2 is the newest
    // that qualifies.
    EXPECT_TRUE(jump["asOfFound"].get<bool>());
    EXPECT_EQ(ids_of(jump), (std::vector<std::int64_t>{2, 1}));
    // Two versions fill the limit of 2 exactly; a full page alone must not be taken to mean that
    // more follow.
    EXPECT_FALSE(jump["more"].get<bool>());

    // An hour before the oldest version nothing qualifies. That is still a successful answer with
    // an empty page, not an error.
    const auto before_all = harness_.ok(
        "get_versions", R"({"serverId":1,"appName":"db","asOf":"2024-05-01T11:00:00Z"})");
    EXPECT_FALSE(before_all["asOfFound"].get<bool>());
    EXPECT_TRUE(before_all["versions"].empty());
}

TEST_F(VersionsCommand, RefusesWhatItCannotAnswerClearly) {
    EXPECT_EQ(harness_.error("get_versions", R"({"serverName":"nobody","appName":"db"})"),
              "No versions of server \"nobody\" are recorded here");
    EXPECT_EQ(harness_.error("get_versions", R"({"serverId":1,"appName":"db","asOf":"soon"})"),
              "Cannot read the date \"soon\": use YYYY-MM-DD or YYYY-MM-DD HH:MM");
    EXPECT_EQ(harness_.error("get_versions", R"({"serverId":1})"),
              "invalid args `appName` for command `get_versions`: command get_versions missing "
              "required key appName");
    {
        // Gives a row of server 3 the name that server 1 already has. The name alone then fits two
        // ids, and the command must refuse rather than pick one.
        LocalDb db = harness_.open_store();
        ASSERT_TRUE(record_synced_file(db, version(7, 3, "2024-05-07T12:00:00Z")));
        ASSERT_TRUE(execute(db.handle(),
                            "UPDATE synced_files SET server_name = 'srv-1' WHERE version_id = 7"));
    }
    EXPECT_EQ(harness_.error("get_versions", R"({"serverName":"srv-1","appName":"db"})"),
              "Several servers are called \"srv-1\": give the server's id");
    {
        LocalDb db = harness_.open_store();
        // This check comes last because it takes away the address that the checks above depend on.
        ASSERT_TRUE(set_config(db, config_key::server_url, ""));
    }
    EXPECT_EQ(harness_.error("get_versions", R"({"serverId":1,"appName":"db"})"),
              "No server is set up: connect to a server first");
}

TEST_F(VersionsCommand, SavesACheckedCopyAndAsksBeforeReplacingAFile) {
    const auto sync = harness_.home().root() / "sync";
    const auto out = harness_.home().root() / "out";
    std::filesystem::create_directories(sync / "srv-1" / "db");
    std::filesystem::create_directories(out);
    const std::string bytes = "-- a dump\n-- Dump completed\n";
    // Binary mode keeps the line ends as they are on every platform, so the file matches the hash
    // taken from `bytes`. The unnamed stream closes at the end of the statement, which puts the
    // content on disk before it is copied.
    std::ofstream(sync / "srv-1" / "db" / "v6.sql", std::ios::binary) << bytes;
    {
        LocalDb db = harness_.open_store();
        ASSERT_TRUE(set_config(db, config_key::sync_path, sync.string()));
        NewSyncedFile file = version(6, 1, "2024-05-06T12:00:00Z");
        // Replaces the made-up path from version() with the file just written, inside the folder
        // set as sync_path.
        file.local_path = (sync / "srv-1" / "db" / "v6.sql").string();
        // SHA-256 of the bytes above.
        file.file_hash = "sha256:" + sha256_hex(bytes);
        ASSERT_TRUE(record_synced_file(db, file));
    }
    nlohmann::json args{{"versionId", 6}, {"destination", (out / "v6.sql").string()}};
    const auto saved = harness_.ok("save_version_copy", args.dump());
    EXPECT_EQ(saved["path"], (out / "v6.sql").string());
    // The same arguments a second time now meet the copy saved above. Only `overwrite` set to true
    // lets the command replace it.
    EXPECT_EQ(harness_.error("save_version_copy", args.dump()),
              "v6.sql already exists in " + out.string());
    args["overwrite"] = true;
    EXPECT_EQ(harness_.ok("save_version_copy", args.dump())["path"], (out / "v6.sql").string());

    // SetUp marked version 2 as pruned, which is reported as "removed". Version 77 has no row at
    // all and gets a different message.
    EXPECT_EQ(harness_.error(
                  "save_version_copy",
                  nlohmann::json{{"versionId", 2}, {"destination", (out / "v2").string()}}.dump()),
              "Version 2 is not on this computer (removed): download it again first");
    EXPECT_EQ(harness_.error(
                  "save_version_copy",
                  nlohmann::json{{"versionId", 77}, {"destination", (out / "x").string()}}.dump()),
              "Version 77 is not recorded here");
}

}  // namespace
}  // namespace zv::testing
