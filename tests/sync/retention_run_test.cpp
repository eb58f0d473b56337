// Old versions removed after a run by the policy the user set, and each
// guardrail broken on purpose: a removal the disk refuses, a file the user
// changed or replaced by a link, a late feed, a listing that failed. What is
// removed keeps its row as 'pruned' and is never fetched again; everything
// else stays exactly as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "store/config.h"
#include "store/records.h"
#include "store/retention_rows.h"
#include "store/run_failures.h"
#include "store/settings_table.h"
#include "support/faulty_env.h"
#include "support/utc_text.h"
#include "sync/retention_removal.h"
#include "sync/sync_world.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using sync_test::make_server;
using sync_test::make_version;
using sync_test::SyncWorld;
using testing::DiskStep;
using testing::FaultyEnv;

constexpr int version_count = 6;

class RetentionRun : public ::testing::Test {
  protected:
    RetentionRun() { world.env.system = &faults; }

    // One feed, "s"/"a": a backup a day, the newest `newest_age` ago; version
    // i (1 = oldest) is "f{i}.bin" of 100 + i bytes.
    void serve(std::chrono::hours newest_age = std::chrono::hours{1}) {
        const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        devserver::DataSet data{{make_server(1, "s")}, {}};
        for (int i = 1; i <= version_count; ++i) {
            const auto at = now - newest_age - std::chrono::days{version_count - i};
            const std::string created_at = testing::utc_text(at);
            data.versions.push_back(make_version(
                static_cast<std::uint64_t>(i), 1, "a", "f" + std::to_string(i) + ".bin",
                std::uint64_t{100} + static_cast<std::uint64_t>(i), created_at));
            paths.push_back(world.sync_folder / "s/a" / created_at.substr(0, 10) /
                            ("f" + std::to_string(i) + ".bin"));
        }
        world.start_server(std::move(data));
    }

    void keep_newest(std::uint32_t count) {
        LocalDb db = world.db();
        ASSERT_TRUE(write_setting(db, setting::retention_enabled, SettingValue{true}));
        ASSERT_TRUE(write_setting(db, setting::keep_last, SettingValue{count}));
    }

    // The status of each version's row, oldest first.
    std::vector<std::string> statuses() {
        LocalDb db = world.db();
        auto rows = list_retention_rows(db, world.origin);
        EXPECT_TRUE(rows.has_value());
        std::vector<std::string> found(version_count);
        for (const RetentionRow& row : rows.value_or(std::vector<RetentionRow>{})) {
            found.at(static_cast<std::size_t>(row.version_id - 1)) = row.status;
        }
        return found;
    }

    std::vector<bool> on_disk() const {
        std::vector<bool> present;
        present.reserve(paths.size());
        for (const fs::path& path : paths) {
            present.push_back(fs::is_regular_file(fs::symlink_status(path)));
        }
        return present;
    }

    SyncLogEntry newest_run() {
        LocalDb db = world.db();
        auto log = list_sync_log(db, 1);
        EXPECT_TRUE(log && log->size() == 1);
        return log->at(0);
    }

    std::vector<std::string> newest_run_lines() {
        LocalDb db = world.db();
        auto lines = list_run_failures(db, newest_run().id);
        EXPECT_TRUE(lines.has_value());
        return lines.value_or(std::vector<std::string>{});
    }

    // The first run keeps everything (the default policy).
    void download_everything() {
        const SyncResult first = world.run();
        ASSERT_EQ(first.files_downloaded, version_count) << first.message;
        ASSERT_EQ(on_disk(), std::vector<bool>(version_count, true));
    }

    FaultyEnv faults;  // outlives the world that uses it
    SyncWorld world;
    std::vector<fs::path> paths;  // oldest first
};

TEST_F(RetentionRun, RemovesTheOldVersionsKeepingTheirRowsAndNeverFetchesThemAgain) {
    serve();
    keep_newest(2);
    const SyncResult result = world.run();
    EXPECT_EQ(result, (SyncResult{version_count, 621, 0, result.message}));
    EXPECT_EQ(result.message.find("Removed"), std::string::npos) << "the run's own message";
    EXPECT_EQ(on_disk(), (std::vector<bool>{false, false, false, false, true, true}));
    EXPECT_EQ(statuses(),
              (std::vector<std::string>{"pruned", "pruned", "pruned", "pruned", "ok", "ok"}));
    // Each removed file's date folder went with it; nothing above it did.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(paths[i].parent_path()))) << paths[i];
    }
    EXPECT_TRUE(fs::is_directory(world.sync_folder / "s/a"));
    const SyncLogEntry run = newest_run();
    EXPECT_EQ(run.files_removed, 4);
    EXPECT_EQ(run.bytes_removed, 101 + 102 + 103 + 104);
    LocalDb db = world.db();
    EXPECT_EQ(total_synced_bytes(db), 105 + 106);

    // Listed again from the start (as after a check of the local copies): a
    // pruned version is one the agent had, not one to fetch.
    ASSERT_TRUE(delete_config(db, config_key::last_sync_time));
    const SyncResult again = world.run();
    EXPECT_EQ(again.files_downloaded, 0) << again.message;
    EXPECT_EQ(again.errors, 0) << again.message;
    EXPECT_EQ(newest_run().files_removed, 0);
}

TEST_F(RetentionRun, ADateFolderThatHoldsAnythingElseStays) {
    serve();
    download_everything();
    const fs::path own = paths[0].parent_path() / "notes.txt";
    std::ofstream(own) << "mine";
    keep_newest(2);
    const SyncResult result = world.run();
    EXPECT_EQ(result.errors, 0) << result.message;
    EXPECT_EQ(on_disk(), (std::vector<bool>{false, false, false, false, true, true}));
    EXPECT_EQ(sync_test::read_file(own), "mine");
}

TEST_F(RetentionRun, ARemovalTheDiskRefusesLeavesThatFileAndRowAndTellsWhy) {
    serve();
    download_everything();
    keep_newest(2);
    faults.fail_nth(DiskStep::remove, 1, std::errc::permission_denied);
    const SyncResult result = world.run();
    EXPECT_EQ(result.errors, 0) << "a removal is no download: " << result.message;
    EXPECT_EQ(on_disk(), (std::vector<bool>{true, false, false, false, true, true}));
    EXPECT_EQ(statuses(),
              (std::vector<std::string>{"ok", "pruned", "pruned", "pruned", "ok", "ok"}));
    const std::string line =
        "[sync] Could not remove old version " + paths[0].string() + ": Permission denied";
    EXPECT_EQ(newest_run_lines(), std::vector<std::string>{line});
    const auto logged = world.log_lines();
    EXPECT_NE(std::find(logged.begin(), logged.end(), line + "\n"), logged.end());
    EXPECT_EQ(newest_run().files_removed, 3);
}

TEST_F(RetentionRun, AFileChangedOrReplacedByALinkIsKeptAsChangedByYou) {
    serve();
    download_everything();
    // 1: other bytes, another size. 2: a link to a file of the same size
    // elsewhere. 3: its date folder replaced by a link to a copy of it.
    std::ofstream(paths[0], std::ios::app) << "edited";
    const fs::path outside = world.folders.root() / "outside";
    fs::create_directories(outside);
    fs::copy_file(paths[1], outside / "f2.bin");
    fs::remove(paths[1]);
    fs::create_symlink(outside / "f2.bin", paths[1]);
    const fs::path date3 = paths[2].parent_path();
    fs::copy(date3, outside / "date3");
    fs::remove_all(date3);
    fs::create_directory_symlink(outside / "date3", date3);
    keep_newest(2);

    {
        LocalDb db = world.db();
        auto plan = plan_stored_retention(
            db, world.origin, read_retention_settings(db),
            std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
        ASSERT_TRUE(plan) << plan.error();
        hold_changed_files(faults, world.sync_folder.string(), *plan);
        ASSERT_EQ(plan->remove.size(), 1U);
        EXPECT_EQ(plan->remove[0].version_id, 4);
        for (const RetentionEntry& kept : plan->keep) {
            EXPECT_EQ(kept.reason, kept.version_id <= 3 ? "changed by you" : "newest 2")
                << kept.version_id;
        }
    }

    const SyncResult result = world.run();
    EXPECT_EQ(result.errors, 0) << result.message;
    EXPECT_EQ(statuses(), (std::vector<std::string>{"ok", "ok", "ok", "pruned", "ok", "ok"}));
    EXPECT_TRUE(fs::is_regular_file(paths[0]));
    EXPECT_TRUE(fs::is_symlink(paths[1]));
    EXPECT_TRUE(fs::is_regular_file(outside / "f2.bin")) << "nothing behind a link is touched";
    EXPECT_TRUE(fs::is_regular_file(outside / "date3" / paths[2].filename()));
    EXPECT_FALSE(fs::exists(paths[3]));
}

TEST_F(RetentionRun, ALateFeedLosesNothing) {
    // Daily backups whose newest is four days old: overdue.
    serve(std::chrono::hours{4 * 24});
    keep_newest(1);
    const SyncResult result = world.run();
    EXPECT_EQ(result.files_downloaded, version_count) << result.message;
    EXPECT_EQ(on_disk(), std::vector<bool>(version_count, true));
    EXPECT_EQ(statuses(), std::vector<std::string>(version_count, "ok"));
    EXPECT_EQ(newest_run().files_removed, 0);
}

TEST_F(RetentionRun, NothingIsRemovedAfterAListingThatFailed) {
    serve();
    download_everything();
    keep_newest(1);
    devserver::Faults failing;
    failing.canned.push_back({.endpoint = "backups", .status = 500, .body = "{}"});
    world.server->set_faults(failing);
    LocalDb db = world.db();
    ASSERT_TRUE(delete_config(db, config_key::last_sync_time));
    const SyncResult result = world.run();
    EXPECT_EQ(result.errors, 1) << result.message;
    EXPECT_EQ(on_disk(), std::vector<bool>(version_count, true));
    EXPECT_EQ(statuses(), std::vector<std::string>(version_count, "ok"));

    // Once the listing goes through, the policy applies.
    world.server->set_faults({});
    const SyncResult healed = world.run();
    EXPECT_EQ(healed.errors, 0) << healed.message;
    EXPECT_EQ(newest_run().files_removed, version_count - 1);
}

}  // namespace
}  // namespace zv
