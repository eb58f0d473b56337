/*
 * Runs the search commands against a small store of three files on two servers and compares their
 * JSON answers. The fixture fills the store through the record functions and closes it, then each
 * test sends commands through the same harness. Paged searches and the separate count get
 * identical arguments, so their totals can be held against each other. Wrongly typed arguments
 * must come back as errors, and the server list must follow from the recorded files alone.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "command_harness.h"
#include "store/records.h"

namespace zv::testing {
namespace {

// The version number becomes the minute of synced_at, so a higher version is a later file: version
// 3 gives 10:03:00. It has to stay a single digit for the text to remain a valid time.
NewSyncedFile file(std::int64_t version, std::int64_t server, std::string name) {
    return NewSyncedFile{
        .version_id = version,
        .server_id = server,
        .server_name = "srv-" + std::to_string(server),
        .app_name = "app",
        .backup_type = "database",
        .file_name = std::move(name),
        .file_size = 10,
        .file_hash = "h",
        .local_path = "/sync/f",
        .synced_at = "2024-05-01 10:0" + std::to_string(version) + ":00",
        .origin = "",
        .created_at = "",
    };
}

class SearchCommands : public ::testing::Test {
  protected:
    // The test body is skipped if an ASSERT fails here, so no test searches a half-filled store.
    // The handle is local and closes before the first command.
    void SetUp() override {
        auto db = harness.open_store();
        ASSERT_TRUE(record_synced_file(db, file(1, 1, "Orders.sql")));
        ASSERT_TRUE(record_synced_file(db, file(2, 2, "orders.tar")));
        ASSERT_TRUE(record_synced_file(db, file(3, 2, "photos.tar")));
    }

    CommandHarness harness;
};

TEST_F(SearchCommands, AnswerOnePageOfMatchesAndSeparatelyTheirTotal) {
    // The total counts all matches whatever the page. "ORDERS" matches versions 2 and 1 regardless
    // of case; with limit 1 the later orders.tar is shown and more is true. Offset 1 skips it,
    // leaving Orders.sql with more false, and the total is 2 both times.
    const struct {
        const char* args;
        const char* page;
        std::int64_t total;
    } cases[] = {
        {R"({"query":"ORDERS","serverId":null,"limit":1,"offset":0})",
         R"({"more":true,"names":["orders.tar"]})", 2},
        {R"({"query":"orders","limit":50,"offset":1})", R"({"more":false,"names":["Orders.sql"]})",
         2},
        {R"({"query":"tar","serverId":2,"limit":50,"offset":0})",
         R"({"more":false,"names":["photos.tar","orders.tar"]})", 2},
        {R"({"query":"","serverId":1,"limit":50,"offset":0})",
         R"({"more":false,"names":["Orders.sql"]})", 1},
        {R"({"query":"","limit":2,"offset":0})",
         R"({"more":true,"names":["photos.tar","orders.tar"]})", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto answer = harness.ok("find_synced_files", c.args);
        nlohmann::json names = nlohmann::json::array();
        for (const auto& f : answer["files"]) {
            names.push_back(f["file_name"].get<std::string>());
        }
        // Only the names and the more flag are compared, so the table need not spell out whole
        // records.
        EXPECT_EQ((nlohmann::json{{"more", answer["more"].get<bool>()}, {"names", names}}),
                  nlohmann::json::parse(c.page));
        // Few matches: the page counts them too.
        EXPECT_EQ(answer["total"], c.total);
        // Each file is the whole record, as get_synced_files gives it.
        if (!answer["files"].empty()) {
            EXPECT_EQ(answer["files"][0].size(), 13u);
        }
        // The count takes the same query and filter; paging arguments are not its own.
        EXPECT_EQ(harness.ok("count_found_files", c.args),
                  nlohmann::ordered_json::parse("{\"total\":" + std::to_string(c.total) +
                                                ",\"more\":false}"));
    }
}

TEST_F(SearchCommands, RejectArgumentsOfTheWrongType) {
    EXPECT_EQ(harness.error("find_synced_files", R"({"query":5,"limit":50,"offset":0})"),
              "invalid args `query` for command `find_synced_files`: invalid type: integer `5`, "
              "expected a string");
    // A missing limit must be an error; its wording is left open here.
    EXPECT_NE(harness.error("find_synced_files", R"({"query":"x","offset":0})"), "");
    // A number written as a string is refused, not converted.
    EXPECT_EQ(harness.error("count_found_files", R"({"query":"x","serverId":"2"})"),
              "invalid args `serverId` for command `count_found_files`: invalid type: string "
              "\"2\", expected i64");
}

// Server 2 has two files but is listed once.
TEST_F(SearchCommands, LocalServersListEveryServerWithFiles) {
    EXPECT_EQ(
        harness.ok("get_local_servers"),
        nlohmann::ordered_json::parse(R"([{"id":1,"name":"srv-1"},{"id":2,"name":"srv-2"}])"));
}

}  // namespace
}  // namespace zv::testing
