// preview_retention: what the policy would remove and why it keeps each
// other version, for the stored policy or one not saved yet, with the files
// the user changed held back; it changes nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "command_harness.h"
#include "store/config.h"
#include "store/records.h"
#include "store/settings_table.h"
#include "support/utc_text.h"

namespace zv::testing {
namespace {

namespace fs = std::filesystem;

// Asks preview_retention what a policy would do to four recorded versions and compares its remove
// and keep lists, reasons included. The fixture makes store rows and files that agree with each
// other; a test then sends a policy as arguments, or none, and listed() flattens the answer so
// that order, ids and reasons are checked in one comparison. No server is started here, so the
// answers come from what is recorded and on disk.
constexpr std::string_view server_url = "http://127.0.0.1:9/zorvane";

class PreviewRetention : public ::testing::Test {
  protected:
    // Four daily versions of one feed, the newest an hour old, each a file of
    // 10 bytes in the sync folder; version 1 is the oldest.
    PreviewRetention() {
        // ASSERT_ macros return from the function and cannot be used in a constructor, so a setup
        // failure is reported with EXPECT_ and the test still runs.
        auto db = harness.open_store();
        const fs::path sync = harness.home().root() / "sync";
        EXPECT_TRUE(set_config(db, config_key::server_url, server_url));
        EXPECT_TRUE(set_config(db, config_key::sync_path, sync.string()));
        const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        // Age falls as the id rises: version 1 is dated three days and an hour back, version 4 one
        // hour. Counting from now keeps these ages the same on whatever day the tests run.
        for (std::int64_t id = 1; id <= 4; ++id) {
            const std::string created =
                utc_text(now - std::chrono::hours{1} - std::chrono::days{4 - id});
            const fs::path path = sync / "s/a" / created.substr(0, 10) / ("f" + std::to_string(id));
            fs::create_directories(path.parent_path());
            std::ofstream(path) << "0123456789";
            paths.push_back(path.string());
            EXPECT_TRUE(record_synced_file(db, NewSyncedFile{.version_id = id,
                                                             .server_id = 1,
                                                             .server_name = "s",
                                                             .app_name = "a",
                                                             .backup_type = "database",
                                                             .file_name = "f" + std::to_string(id),
                                                             .file_size = 10,
                                                             .file_hash = "",
                                                             .local_path = path.string(),
                                                             .synced_at = "2024-05-01 10:00:00",
                                                             .origin = std::string(server_url),
                                                             .created_at = created}));
        }
    }

    // "{version_id} {reason}" of each entry of one list.
    static std::vector<std::string> listed(const nlohmann::ordered_json& list) {
        std::vector<std::string> out;
        for (const auto& entry : list) {
            out.push_back(std::to_string(entry["version_id"].get<std::int64_t>()) + " " +
                          entry["reason"].get<std::string>());
            // This is the recorded size: a copy that has since grown to 11 bytes is still listed
            // with 10.
            EXPECT_EQ(entry["file_size"], 10);
        }
        return out;
    }

    CommandHarness harness;
    std::vector<std::string> paths;
};

TEST_F(PreviewRetention, ByDefaultEverythingIsKept) {
    const auto answer = harness.ok("preview_retention");
    EXPECT_EQ(answer["remove"], nlohmann::ordered_json::array());
    // With no policy set the reason is empty, which leaves the id and the joining blank.
    EXPECT_EQ(listed(answer["keep"]), (std::vector<std::string>{"4 ", "3 ", "2 ", "1 "}));
}

TEST_F(PreviewRetention, AnUnsavedPolicyIsPreviewedAndNothingChanges) {
    // The user changed the oldest copy: it stays, and says why.
    std::ofstream(paths[0], std::ios::app) << "!";
    const auto answer =
        harness.ok("preview_retention", R"({"retention_enabled": true, "keep_last": 2})");
    // Versions 4 and 3 fill the two places. Version 1 now has 11 bytes where its row says 10, so
    // it is held back and 2 alone would go.
    EXPECT_EQ(listed(answer["remove"]), std::vector<std::string>{"2 "});
    EXPECT_EQ(answer["remove"][0]["local_path"], paths[1]);
    EXPECT_EQ(listed(answer["keep"]),
              (std::vector<std::string>{"4 newest 2", "3 newest 2", "1 changed by you"}));
    for (const std::string& path : paths) {
        EXPECT_TRUE(fs::exists(path)) << path;
    }
    auto db = harness.open_store();
    EXPECT_FALSE(read_flag_setting(db, setting::retention_enabled)) << "a preview saves nothing";
    EXPECT_EQ(get_config(db, config_key::keep_last), std::nullopt);
}

// The arguments leave retention_enabled out, so a bad keep_last is refused even where the policy
// is not switched on. Zero fails on its range and the text "3" on its type, as it is not converted
// to a number.
TEST_F(PreviewRetention, RefusesAPolicyThatKeepsNothing) {
    const std::string prefix = "invalid args `keep_last` for command `preview_retention`: ";
    EXPECT_EQ(harness.error("preview_retention", R"({"keep_last": 0})"),
              prefix + "invalid value: integer `0`, expected at least 1");
    EXPECT_EQ(harness.error("preview_retention", R"({"keep_last": "3"})"),
              prefix + "invalid type: string \"3\", expected u32");
}

}  // namespace
}  // namespace zv::testing
