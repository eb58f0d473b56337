// check_restorable and the banner's causes: every recorded file's container
// read through on request, each verdict kept with its row and answered with
// the files, and the damaged ones grouped for the problem banner with whether
// a new download could mend them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "command_harness.h"
#include "store/local_db.h"
#include "store/statement.h"
#include "support/shell_command.h"

namespace zv::testing {
namespace {

namespace fs = std::filesystem;

void make_gzip(const std::string& path, bool cut) {
    const std::string file = shell_word(path);
    const auto made = run_shell("seq 1 30000 | gzip > " + file +
                                (cut ? " && truncate -s 3000 " + file : std::string()));
    ASSERT_EQ(made.status, 0) << made.output;
}

std::string sha256_of(const std::string& path) {
    return run_shell("sha256sum " + shell_word(path)).output.substr(0, 64);
}

TEST(CheckRestorable, KeepsEachVerdictAndTheBannerTellsWhetherANewDownloadHelps) {
    CommandHarness harness;
    const auto server = start_dev_server();
    const fs::path folder = harness.home().root() / "sync";
    harness.sign_in(*server, folder.string());
    ASSERT_EQ(harness.ok("trigger_sync")["errors"], 0);
    const auto files = harness.ok("get_synced_files", R"({"limit":100,"offset":0})");
    ASSERT_GE(files.size(), 4u);

    // The reference server's contents are no format anyone can check.
    const auto first = harness.ok("check_restorable");
    EXPECT_EQ(first["checked"], files.size());
    EXPECT_EQ(first["not_checked"], files.size());
    EXPECT_EQ(first["damaged"]["count"], 0);
    for (const auto& file : harness.ok("get_synced_files", R"({"limit":100,"offset":0})")) {
        EXPECT_EQ(file["archive_check"], "not checked: unknown format");
    }

    // One whole gzip; one cut whose bytes are still what the server listed
    // (its hash made the row's); one cut since it was downloaded; one gone.
    const std::string whole = files[0]["local_path"];
    const std::string cut_on_server = files[1]["local_path"];
    const std::string cut_here = files[2]["local_path"];
    const std::string gone = files[3]["local_path"];
    make_gzip(whole, false);
    make_gzip(cut_on_server, true);
    make_gzip(cut_here, true);
    fs::remove(gone);
    {
        auto db = LocalDb::open(harness.home().db_file().string());
        ASSERT_TRUE(db.has_value()) << db.error();
        ASSERT_TRUE(execute(db->handle(), "UPDATE synced_files SET file_hash = ?1 WHERE id = ?2",
                            sha256_of(cut_on_server), files[1]["id"].get<std::int64_t>()));
    }

    const auto found = harness.ok("check_restorable");
    EXPECT_EQ(found["checked"], files.size());
    EXPECT_EQ(found["intact"], 1);
    EXPECT_EQ(found["not_checked"], files.size() - 4);
    EXPECT_EQ(found["unreadable"], (nlohmann::ordered_json{{"count", 1}, {"files", {gone}}}));
    EXPECT_EQ(found["damaged"]["count"], 2);
    std::vector<std::string> damaged = found["damaged"]["files"].get<std::vector<std::string>>();
    std::ranges::sort(damaged);
    std::vector<std::string> expected{cut_on_server, cut_here};
    std::ranges::sort(expected);
    EXPECT_EQ(damaged, expected);

    const auto after = harness.ok("get_synced_files", R"({"limit":100,"offset":0})");
    const auto row = [&](const std::string& path) {
        return *std::ranges::find_if(after, [&](const auto& f) { return f["local_path"] == path; });
    };
    EXPECT_EQ(row(whole)["archive_check"], "intact");
    EXPECT_EQ(row(cut_on_server)["archive_check"], "damaged: gzip stream ends early");
    EXPECT_EQ(row(cut_on_server)["status"], "ok");
    // No longer the server's bytes: marked for the next run to download again.
    EXPECT_EQ(row(cut_here)["status"], "damaged");
    EXPECT_EQ(row(gone)["archive_check"], "not checked: unknown format");  // as before

    const auto log = harness.ok("get_sync_log", R"({"limit":1})");
    const std::string args = R"({"logId":)" + std::to_string(log[0]["id"].get<std::int64_t>()) +
                             R"(,"restorable":true})";
    const auto problems = harness.ok("get_sync_problems", args);
    ASSERT_EQ(problems.size(), 2u) << problems.dump(2);
    for (const auto& cause : problems) {
        EXPECT_EQ(cause["cause"], "1 backup cannot be restored: gzip stream ends early");
        EXPECT_EQ(cause["cause_kind"], "not_restorable");
        EXPECT_EQ(cause["kind"], "version");
        EXPECT_EQ(cause["count"], 1);
        const bool same = cause["same_as_server"];
        EXPECT_EQ(cause["files"], nlohmann::ordered_json::array({same ? cut_on_server : cut_here}));
        EXPECT_EQ(cause["note"],
                  same ? nlohmann::ordered_json("The server's copy is damaged too: downloading "
                                                "again will not help.")
                       : nlohmann::ordered_json(nullptr));
    }
    // Without asking, the run's own causes alone, as before.
    EXPECT_EQ(harness.ok("get_sync_problems",
                         R"({"logId":)" + std::to_string(log[0]["id"].get<std::int64_t>()) + "}"),
              nlohmann::ordered_json::array());
}

}  // namespace
}  // namespace zv::testing
