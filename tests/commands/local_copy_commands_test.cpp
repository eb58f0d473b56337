// verify_local_files: recorded files gone or changed on the disk are named,
// and the next run downloads them again, byte for byte; without the check a
// copy deleted by hand stays deleted.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "command_harness.h"
#include "store/config.h"
#include "store/file_status.h"
#include "store/records.h"

namespace zv::testing {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
    const std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

struct Copy {
    std::string path;
    std::string bytes;
};

TEST(VerifyLocalFiles, NamesWhatIsGoneOrChangedAndTheNextRunRestoresItByteForByte) {
    CommandHarness harness;
    const auto server = start_dev_server();
    const fs::path folder = harness.home().root() / "sync";
    harness.sign_in(*server, folder.string());
    const auto first = harness.ok("trigger_sync");
    ASSERT_EQ(first["errors"], 0) << first.dump();
    const auto files = harness.ok("get_synced_files", R"({"limit":100,"offset":0})");
    ASSERT_GE(files.size(), 4u);
    std::vector<Copy> copies;
    for (const auto& file : files) {
        const std::string path = file["local_path"].get<std::string>();
        copies.push_back({path, read_bytes(path)});
    }

    // All intact: nothing named, nothing to fetch, the since point kept.
    const nlohmann::ordered_json clean = {
        {"checked", copies.size()},
        {"missing", {{"count", 0}, {"files", nlohmann::json::array()}}},
        {"damaged", {{"count", 0}, {"files", nlohmann::json::array()}}}};
    EXPECT_EQ(harness.ok("verify_local_files"), clean);

    // One deleted by hand; one with a byte changed (same size); one cut short.
    fs::remove(copies[0].path);
    {
        std::fstream changed(copies[1].path, std::ios::in | std::ios::out | std::ios::binary);
        changed.seekp(0);
        changed.put(static_cast<char>(copies[1].bytes[0] ^ 0x5a));
    }
    fs::resize_file(copies[2].path, copies[2].bytes.size() / 2);

    // Without the check the run does not notice: a deleted copy stays deleted.
    EXPECT_EQ(harness.ok("trigger_sync")["files_downloaded"], 0);
    EXPECT_FALSE(fs::exists(copies[0].path));

    const auto found = harness.ok("verify_local_files");
    EXPECT_EQ(found["checked"], copies.size());
    EXPECT_EQ(found["missing"],
              (nlohmann::ordered_json{{"count", 1}, {"files", {copies[0].path}}}));
    EXPECT_EQ(found["damaged"]["count"], 2);
    std::vector<std::string> damaged = found["damaged"]["files"].get<std::vector<std::string>>();
    std::ranges::sort(damaged);
    std::vector<std::string> expected_damaged{copies[1].path, copies[2].path};
    std::ranges::sort(expected_damaged);
    EXPECT_EQ(damaged, expected_damaged);

    // Fetched again by the next run, counted as downloads; every copy as the server has it.
    const auto again = harness.ok("trigger_sync");
    EXPECT_EQ(again["files_downloaded"], 3) << again.dump();
    EXPECT_EQ(again["errors"], 0);
    for (const Copy& copy : copies) {
        EXPECT_EQ(read_bytes(copy.path), copy.bytes) << copy.path;
    }
    EXPECT_EQ(harness.ok("verify_local_files"), clean);
    // The records are all 'ok' again.
    for (const auto& file : harness.ok("get_synced_files", R"({"limit":100,"offset":0})")) {
        EXPECT_EQ(file["status"], "ok") << file.dump();
    }
}

TEST(VerifyLocalFiles, AnEmptyStoreChecksNothing) {
    CommandHarness harness;
    const auto answer = harness.ok("verify_local_files");
    EXPECT_EQ(answer["checked"], 0);
    EXPECT_EQ(answer["missing"]["count"], 0);
}

// Records versions 1 to `count` of server 1 with files that were never
// written (each "gone-{id}" below the test's home).
void record_gone_files(CommandHarness& harness, LocalDb& db, std::int64_t count) {
    for (std::int64_t id = 1; id <= count; ++id) {
        ASSERT_TRUE(record_synced_file(
            db, NewSyncedFile{
                    .version_id = id,
                    .server_id = 1,
                    .server_name = "s",
                    .app_name = "a",
                    .backup_type = "database",
                    .file_name = "f" + std::to_string(id),
                    .file_size = 10,
                    .file_hash = "",
                    .local_path = (harness.home().root() / ("gone-" + std::to_string(id))).string(),
                    .synced_at = "2024-05-01 10:00:00",
                    .origin = "",
                    .created_at = ""}));
    }
}

TEST(VerifyLocalFiles, NamesAtMostAHundredFilesButCountsThemAll) {
    CommandHarness harness;
    {
        auto db = harness.open_store();
        record_gone_files(harness, db, 150);
        ASSERT_TRUE(set_config(db, config_key::last_sync_time, "2024-05-01 10:00:00"));
    }
    const auto answer = harness.ok("verify_local_files");
    EXPECT_EQ(answer["missing"]["count"], 150);
    EXPECT_EQ(answer["missing"]["files"].size(), 100u);
    auto db = harness.open_store();
    EXPECT_EQ(get_config(db, config_key::last_sync_time), std::nullopt)
        << "the next run lists everything again";
    EXPECT_FALSE(is_version_synced(db, "", 1));
}

// A version the retention policy removed has no file by design: it is
// neither missing nor fetched again, and its row stays as it is.
TEST(VerifyLocalFiles, APrunedVersionIsNotMissing) {
    CommandHarness harness;
    {
        auto db = harness.open_store();
        record_gone_files(harness, db, 2);
        auto rows = list_synced_files(db, -1, 0, std::nullopt);
        ASSERT_TRUE(rows);
        for (const SyncedFile& row : *rows) {
            if (row.version_id == 1) {
                ASSERT_TRUE(set_synced_file_status(db, row.id, file_status::pruned));
            }
        }
        ASSERT_TRUE(set_config(db, config_key::last_sync_time, "2024-05-01 10:00:00"));
    }
    const auto answer = harness.ok("verify_local_files");
    EXPECT_EQ(answer["checked"], 1);
    EXPECT_EQ(answer["missing"]["count"], 1);
    EXPECT_EQ(answer["missing"]["files"][0], (harness.home().root() / "gone-2").string());
    auto db = harness.open_store();
    EXPECT_TRUE(is_version_synced(db, "", 1)) << "never fetched again";
    EXPECT_FALSE(is_version_synced(db, "", 2));
}

}  // namespace
}  // namespace zv::testing
