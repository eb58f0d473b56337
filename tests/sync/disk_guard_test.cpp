// The space kept free on the sync folder's file system: a version whose file
// would eat into it is not started, with the exact reason, nothing of it on
// the disk, while the versions that fit go on; downloads under way count, so
// parallel ones never cross it together; a file system that does not answer
// fails the versions clearly; and the next run after space returns downloads
// what was left.

#include "sync/disk_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "store/config.h"
#include "store/records.h"
#include "store/run_failures.h"
#include "store/settings_table.h"
#include "support/faulty_env.h"
#include "sync/failure_causes.h"
#include "sync/sync_world.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using sync_test::make_server;
using sync_test::make_version;
using sync_test::SyncWorld;
using testing::DiskStep;
using testing::FaultyEnv;

constexpr std::uint64_t kib = 1024;
constexpr std::uint64_t mib = kib * 1024;
constexpr std::uint64_t gib = mib * 1024;

TEST(DiskReserve, AutomaticIsTheSmallerOfTwoGibAndATenthOfTheFileSystem) {
    struct Case {
        std::optional<std::uint32_t> setting;
        std::uint64_t total = 0;
        std::uint64_t reserve = 0;
    };
    const Case cases[] = {
        {std::nullopt, 100 * gib, 2 * gib},  // a large disk: the cap
        {std::nullopt, 20 * gib, 2 * gib},   // exactly where both agree
        {std::nullopt, 8 * gib, 8 * gib / 10},
        {std::nullopt, 0, 0},
        {0U, 100 * gib, 0},
        {512U, 8 * gib, 512 * mib},  // a setting is taken as it is, above or below automatic
        {4096U, 8 * gib, 4 * gib},
        {4294967295U, 1 * gib, std::uint64_t{4294967295U} * mib},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? std::to_string(*c.setting) + " MiB" : "automatic");
        EXPECT_EQ(reserve_bytes(c.setting, c.total), c.reserve);
    }
}

// One version asks the guard while others are under way.
TEST(DiskGuard, AdmitsAVersionOnlyWhileTheReserveStaysFreeAfterIt) {
    struct Case {
        const char* name = nullptr;
        std::optional<std::uint32_t> min_free_mib;
        std::uint64_t available = 0;
        std::uint64_t under_way = 0;  // bytes of versions admitted before and not ended
        std::uint64_t size = 0;
        std::optional<std::string> refusal;
    };
    const std::string needs_1 = "Not enough disk space: dump.sql needs 1.00 MB, ";
    const Case cases[] = {
        {"fits", 1, 3 * mib, 0, mib, std::nullopt},
        {"exactly at the reserve", 1, 2 * mib, 0, mib, std::nullopt},
        {"one byte across", 1, 2 * mib - 1, 0, mib, needs_1 + "2.00 MB free, 1.00 MB kept free"},
        {"crosses", 1, mib + 300 * kib, 0, mib, needs_1 + "1.29 MB free, 1.00 MB kept free"},
        {"already below the reserve", 1, 512 * kib, 0, mib,
         needs_1 + "512.0 KB free, 1.00 MB kept free"},
        {"downloads under way take their share", 1, 3 * mib, 2 * mib, mib,
         needs_1 + "1.00 MB free, 1.00 MB kept free"},
        {"downloads under way leave room", 1, 4 * mib, 2 * mib, mib, std::nullopt},
        {"downloads under way take more than is free", 1, mib, 2 * mib, mib,
         needs_1 + "0 B free, 1.00 MB kept free"},
        {"unknown size with the reserve free", 1, mib, 0, 0, std::nullopt},
        {"unknown size below the reserve", 1, mib - 1, 0, 0,
         "Not enough disk space: dump.sql needs 0 B, 1024.0 KB free, 1.00 MB kept free"},
        {"automatic on a small disk", std::nullopt, 2 * mib, 0, mib,
         needs_1 + "2.00 MB free, 1.60 MB kept free"},
        {"off", 0, 0, 0, 100 * gib, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultyEnv disk;
        disk.set_disk_space(DiskSpace{.available = c.available, .total = 16 * mib});
        DiskGuard guard(disk, "/", c.min_free_mib);
        std::optional<DiskGuard::Claim> earlier;
        if (c.under_way > 0) {
            disk.set_disk_space(
                DiskSpace{.available = c.available + c.under_way, .total = 16 * mib});
            auto claim = guard.admit("earlier.sql", c.under_way);
            ASSERT_TRUE(claim) << claim.error().text;
            earlier.emplace(std::move(*claim));
            disk.set_disk_space(DiskSpace{.available = c.available, .total = 16 * mib});
        }
        const auto admitted = guard.admit("dump.sql", c.size);
        if (c.refusal) {
            ASSERT_FALSE(admitted);
            EXPECT_EQ(admitted.error(),
                      (Failure{.kind = FailureKind::disk_reserve, .text = *c.refusal}));
        } else {
            EXPECT_TRUE(admitted) << admitted.error().text;
        }
        if (c.min_free_mib == 0U) {
            EXPECT_EQ(disk.taken(DiskStep::space_query), 0U) << "off asks nothing";
        }
    }
}

TEST(DiskGuard, AVersionThatEndedNoLongerCountsAgainstTheFreeSpace) {
    FaultyEnv disk;
    disk.set_disk_space(DiskSpace{.available = 3 * mib, .total = gib});
    DiskGuard guard(disk, "/", 1U);
    {
        auto first = guard.admit("a", 2 * mib);
        ASSERT_TRUE(first);
        EXPECT_FALSE(guard.admit("b", mib)) << "a is under way";
    }
    EXPECT_TRUE(guard.admit("b", mib)) << "a ended (failed: none of its bytes stayed)";
}

// On a first run the sync folder is made only once a download has an answer:
// until then the folder it will be made in is asked, and nothing is made.
TEST(DiskGuard, ASyncFolderNotMadeYetIsJudgedByTheFolderItWillBeMadeIn) {
    const testing::ScopedDataFolders folders;
    const fs::path missing = folders.root() / "not" / "yet";
    const FaultyEnv disk;
    DiskGuard guard(disk, missing.string(), 1U);
    EXPECT_TRUE(guard.admit("dump.sql", 1));
    EXPECT_EQ(disk.taken(DiskStep::space_query), 3U) << "yet, not, then the root that exists";
    EXPECT_FALSE(fs::exists(folders.root() / "not"));
}

// A sync folder whose path runs through a file cannot be made; the guard lets
// the version go on, so that making the folder says so in its own words.
TEST(DiskGuard, ASyncFolderBelowAFileIsLeftToTheFolderCreationToRefuse) {
    const testing::ScopedDataFolders folders;
    const fs::path file = folders.root() / "not-a-folder";
    std::ofstream(file) << "x";
    const FaultyEnv disk;
    DiskGuard guard(disk, (file / "sync").string(), 1U);
    EXPECT_TRUE(guard.admit("dump.sql", 1));
}

TEST(DiskGuard, AFileSystemThatDoesNotAnswerFailsTheVersionWithItsReason) {
    struct Case {
        std::errc error{};
        Failure failure;
    };
    const Case cases[] = {
        {std::errc::io_error,
         {.kind = FailureKind::disk, .text = "Cannot check free disk space: Input/output error"}},
        {std::errc::permission_denied,
         {.kind = FailureKind::no_access,
          .text = "Cannot check free disk space: Permission denied"}},
        {std::errc::no_such_file_or_directory,
         {.kind = FailureKind::disk,
          .text = "Cannot check free disk space: No such file or directory"}},
    };
    for (const Case& c : cases) {
        FaultyEnv disk;
        disk.fail_nth(DiskStep::space_query, 1, c.error);
        DiskGuard guard(disk, "/", std::nullopt);
        const auto admitted = guard.admit("dump.sql", 1);
        ASSERT_FALSE(admitted);
        EXPECT_EQ(admitted.error(), c.failure);
    }
}

// Whole runs against the reference server on a file system whose free space
// the test sets (FaultyEnv's, shrinking with every byte the run writes).
class DiskGuardRun : public ::testing::Test {
  protected:
    DiskGuardRun() { world.env.system = &disk; }

    void serve(std::vector<devserver::VersionRecord> versions) {
        world.start_server({{make_server(1, "s")}, std::move(versions)});
    }

    void keep_free_mib(std::optional<std::uint32_t> mib_count) {
        LocalDb db = world.db();
        const SettingValue value = mib_count ? SettingValue{*mib_count} : SettingValue{nullptr};
        ASSERT_TRUE(write_setting(db, setting::min_free_mib, value));
    }

    void set_free(std::uint64_t available) {
        disk.set_disk_space(DiskSpace{.available = available, .total = 64 * gib});
    }

    [[nodiscard]] std::vector<FailureRow> failures_of_last_run() {
        LocalDb db = world.db();
        const auto runs = list_sync_log(db, 1);
        EXPECT_TRUE(runs && !runs->empty());
        auto rows = list_failure_rows(db, runs->front().id);
        EXPECT_TRUE(rows);
        return rows.value_or(std::vector<FailureRow>{});
    }

    [[nodiscard]] std::vector<std::string> files() const {
        return sync_test::files_below(world.sync_folder);
    }

    FaultyEnv disk;  // outlives the world that uses it
    SyncWorld world;
};

TEST_F(DiskGuardRun, AVersionThatWouldCrossTheReserveIsLeftWithNothingOnDiskUntilSpaceReturns) {
    serve({make_version(1, 1, "a", "big.sql", 3 * mib)});
    keep_free_mib(1);
    set_free(3 * mib);

    const SyncResult refused = world.run();
    EXPECT_EQ(refused, (SyncResult{0, 0, 1, "Downloaded 0 file(s) (0 B) \u2014 1 error(s)"}));
    EXPECT_EQ(world.log_lines(),
              std::vector<std::string>{"[sync] Download failed for version 1: Not enough disk "
                                       "space: big.sql needs 3.00 MB, 3.00 MB free, 1.00 MB kept "
                                       "free\n"});
    EXPECT_EQ(files(), std::vector<std::string>{}) << "no part, no empty file";
    EXPECT_EQ(disk.taken(DiskStep::write), 0U);
    EXPECT_EQ(disk.taken(DiskStep::space_query), 1U);
    const auto rows = failures_of_last_run();
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].kind, FailureKind::disk_reserve);
    EXPECT_EQ(rows[0].file_name, "big.sql");
    {
        LocalDb db = world.db();
        EXPECT_EQ(count_synced_files(db), 0);
        EXPECT_EQ(get_config(db, config_key::last_sync_time), std::nullopt)
            << "the version is listed again";
    }

    // A second run while the disk is as full is refused the same way.
    EXPECT_EQ(world.run().errors, 1);

    set_free(5 * mib);
    const SyncResult healed = world.run();
    EXPECT_EQ(healed,
              (SyncResult{1, 3 * mib, 0, "Downloaded 1 file(s) (3.00 MB) \u2014 0 error(s)"}));
    EXPECT_EQ(sync_test::read_file(world.sync_folder / "s/a/2024-05-01/big.sql"),
              devserver::version_content(1, 3 * mib));
    EXPECT_EQ(sync_test::rows_not_on_disk(world), std::vector<std::string>{});
}

TEST_F(DiskGuardRun, TheRunGoesOnWithTheVersionsThatFitAndGroupsTheRefusalsAsOneCause) {
    serve({
        make_version(1, 1, "a", "big-1.sql", 6 * mib),
        make_version(2, 1, "a", "small-1.sql", 100 * kib),
        make_version(3, 1, "a", "big-2.sql", 8 * mib),
        make_version(4, 1, "a", "small-2.sql", 100 * kib),
    });
    keep_free_mib(2);
    set_free(4 * mib);

    const SyncResult result = world.run();
    EXPECT_EQ(result.files_downloaded, 2) << result.message;
    EXPECT_EQ(result.errors, 2) << result.message;
    EXPECT_EQ(files(), (std::vector<std::string>{"s/a/2024-05-01/small-1.sql",
                                                 "s/a/2024-05-01/small-2.sql"}));
    const std::vector<FailureCause> causes = group_failures(failures_of_last_run());
    ASSERT_EQ(causes.size(), 1U);
    EXPECT_EQ(causes[0].count, 2);
    EXPECT_EQ(causes[0].failure_kind, FailureKind::disk_reserve);
    EXPECT_TRUE(causes[0].cause.starts_with("Not enough disk space: big-")) << causes[0].cause;
    EXPECT_TRUE(causes[0].cause.ends_with(" free, 2.00 MB kept free")) << causes[0].cause;
    EXPECT_EQ(disk.taken(DiskStep::space_query), 4U) << "one question per version started";
}

// Four downloads that each fit alone but not together: the guard counts the
// ones under way. The admitted downloads are held before their first file is
// made until the last refusal is logged, so all four are under way at once.
TEST_F(DiskGuardRun, ParallelDownloadsCannotCrossTheReserveTogether) {
    serve({
        make_version(1, 1, "a", "v1.sql", mib),
        make_version(2, 1, "a", "v2.sql", mib),
        make_version(3, 1, "a", "v3.sql", mib),
        make_version(4, 1, "a", "v4.sql", mib),
    });
    keep_free_mib(1);
    set_free(3 * mib + mib / 2);  // room for two beside the reserve

    std::mutex mutex;
    std::condition_variable changed;
    int refusals = 0;
    world.env.log = [&, lines = world.log](std::string_view line) {
        lines->add(line);
        if (line.find("Not enough disk space") != std::string_view::npos) {
            const std::lock_guard lock(mutex);
            ++refusals;
            changed.notify_all();
        }
    };
    const auto hold_until_both_refused = [&] {
        std::unique_lock lock(mutex);
        // A guard that let a third start makes this wait in vain: the limit
        // only keeps such a fault from hanging the suite.
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return refusals >= 2; });
    };
    disk.before(DiskStep::file_create, 1, hold_until_both_refused);
    disk.before(DiskStep::file_create, 2, hold_until_both_refused);

    const SyncResult result = world.run();
    EXPECT_EQ(result.files_downloaded, 2) << result.message;
    EXPECT_EQ(result.errors, 2) << result.message;
    EXPECT_EQ(files().size(), 2U);
    EXPECT_EQ(sync_test::rows_not_on_disk(world), std::vector<std::string>{});
}

TEST_F(DiskGuardRun, AFileSystemThatCannotSayItsFreeSpaceFailsEachVersionClearly) {
    serve({make_version(1, 1, "a", "one.sql", kib), make_version(2, 1, "a", "two.sql", kib)});
    disk.fail_from(DiskStep::space_query, 1, std::errc::io_error);

    const SyncResult result = world.run();
    EXPECT_EQ(result.files_downloaded, 0);
    EXPECT_EQ(result.errors, 2);
    for (const FailureRow& row : failures_of_last_run()) {
        EXPECT_EQ(row.kind, FailureKind::disk);
        EXPECT_EQ(row.error, "Cannot check free disk space: Input/output error");
    }
    EXPECT_EQ(files(), std::vector<std::string>{});
}

TEST_F(DiskGuardRun, TheGuardIsOnByDefaultAndZeroTurnsItOff) {
    serve({make_version(1, 1, "a", "one.sql", kib)});
    set_free(kib);  // far below any automatic reserve

    EXPECT_EQ(world.run().errors, 1) << "automatic keeps a reserve";
    keep_free_mib(0);
    const SyncResult off = world.run();
    EXPECT_EQ(off.files_downloaded, 1) << off.message;
    EXPECT_EQ(off.errors, 0) << off.message;
    EXPECT_EQ(disk.taken(DiskStep::space_query), 1U) << "off asks nothing";
}

}  // namespace
}  // namespace zv
