#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_lock.h"
#include "store/config.h"
#include "store/records.h"
#include "support/eventually.h"
#include "sync/staging_names.h"
#include "sync/sync_coordinator.h"
#include "sync/sync_world.h"

namespace zv {
namespace {

using sync_test::make_server;
using sync_test::make_version;
using sync_test::spawn_child_run;
using sync_test::SyncWorld;
using sync_test::wait_for_exit_code;

// Whether /proc/locks lists process `pid` as blocked in flock() on `file`
// (a line "N: -> FLOCK ADVISORY WRITE <pid> <major>:<minor>:<inode> ...").
bool waits_for_flock(pid_t pid, const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        return false;
    }
    const std::string inode = ":" + std::to_string(info.st_ino);
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, arrow, kind, advisory, access, owner, device;
        fields >> number >> arrow >> kind >> advisory >> access >> owner >> device;
        if (arrow == "->" && kind == "FLOCK" && owner == std::to_string(pid) &&
            device.ends_with(inode)) {
            return true;
        }
    }
    return false;
}
using zv::testing::eventually;

// Three versions spread over two folders, content checked after every run.
devserver::DataSet three_versions() {
    return {{make_server(1, "s")},
            {make_version(1, 1, "a", "one", 40000), make_version(2, 1, "a", "two", 50000),
             make_version(3, 1, "b", "three", 60000)}};
}

std::filesystem::path destination_of(const SyncWorld& world,
                                     const devserver::VersionRecord& version) {
    return world.sync_folder / "s" / version.app_name / "2024-05-01" / version.file_name;
}

// Every version of `data` lies at its destination with its exact content.
void expect_contents(const SyncWorld& world, const devserver::DataSet& data) {
    for (const auto& version : data.versions) {
        EXPECT_EQ(sync_test::read_file(destination_of(world, version)),
                  devserver::version_content(version.version_id, version.file_size))
            << version.file_name;
    }
}

// ... and each was fetched from the server exactly once.
void expect_all_downloaded_once(const SyncWorld& world, const devserver::DataSet& data) {
    expect_contents(world, data);
    for (const auto& version : data.versions) {
        EXPECT_EQ(world.server->downloads_served(version.version_id), 1u) << version.file_name;
    }
}

std::size_t sync_log_rows(const SyncWorld& world) {
    LocalDb db = world.db();
    return list_sync_log(db, 1000).value_or(std::vector<SyncLogEntry>{}).size();
}

devserver::Faults stalled_downloads(std::uint32_t seconds, std::uint64_t after_bytes = 0) {
    devserver::Faults faults;
    faults.stall_endpoint = "download";
    faults.stall_seconds = seconds;
    faults.stall_after_bytes = after_bytes;
    return faults;
}

// A reference server listing three versions in two folders of one server.
class ThreeVersions : public ::testing::Test {
  protected:
    void SetUp() override { world.start_server(data); }

    SyncWorld world;
    const devserver::DataSet data = three_versions();
};

TEST(SyncMends, DroppedDownloadLeavesTheEarlierFileIntact) {
    SyncWorld world;
    world.start_server({{make_server(1, "s")}, {make_version(1, 1, "a", "dump.sql", 30000)}});
    ASSERT_EQ(world.run().files_downloaded, 1);
    const auto path = world.sync_folder / "s/a/2024-05-01/dump.sql";
    const std::string good = devserver::version_content(1, 30000);
    ASSERT_EQ(sync_test::read_file(path), good);

    // A newer version for the same destination is cut off half-way.
    world.server->set_data({{make_server(1, "s")},
                            {make_version(1, 1, "a", "dump.sql", 30000),
                             make_version(2, 1, "a", "dump.sql", 200000)}});
    devserver::Faults faults;
    faults.drop_download_after_bytes = 100000;
    world.server->set_faults(faults);
    {
        LocalDb db = world.db();
        ASSERT_TRUE(delete_config(db, config_key::last_sync_time).has_value());
    }
    const SyncResult failed = world.run();
    EXPECT_EQ(failed.files_downloaded, 0);
    EXPECT_EQ(failed.errors, 1);
    ASSERT_EQ(world.log_lines().size(), 1u);
    EXPECT_TRUE(
        world.log_lines()[0].starts_with("[sync] Download failed for version 2: Download error: "))
        << world.log_lines()[0];
    EXPECT_EQ(sync_test::read_file(path), good);
    EXPECT_EQ(sync_test::files_below(world.sync_folder),
              std::vector<std::string>{"s/a/2024-05-01/dump.sql"});
    {
        LocalDb db = world.db();
        EXPECT_FALSE(is_version_synced(db, world.origin, 2));
        ASSERT_TRUE(delete_config(db, config_key::last_sync_time).has_value());
    }

    // Once the server behaves, the version that failed arrives whole, beside
    // the earlier version's file.
    world.server->set_faults({});
    EXPECT_EQ(world.run().files_downloaded, 1);
    EXPECT_EQ(sync_test::read_file(path.parent_path() / "dump (v2).sql"),
              devserver::version_content(2, 200000));
    EXPECT_EQ(sync_test::read_file(path), good);
}

TEST_F(ThreeVersions, LeftoversOfAKilledRunAreSweptFromTheStagingFolderOnly) {
    const auto staging = world.sync_folder / staging_folder_name();
    const auto written = world.sync_folder / "s/a/2024-05-01";
    std::filesystem::create_directories(staging / "nested");
    std::filesystem::create_directories(written);
    const std::string stale = staged_part_name(999, "a destination");
    for (const auto& file : {staging / stale, staging / "nested" / stale, written / stale,
                             written / ".zorvane-partial-999.tmp", staging / "user-notes.tmp"}) {
        std::ofstream(file) << "stale";
    }

    // Only regular files are leftovers; a FIFO must not even block the sweep.
    const auto fifo = staging / staged_part_name(997, "a destination");
    const auto folder = staging / staged_part_name(996, "a destination");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(folder);
    // A temporary file that a live writer holds locked is not a leftover.
    const auto live = staging / staged_part_name(998, "a destination");
    auto writer = FileLock::acquire(live.string());
    ASSERT_TRUE(writer.has_value()) << writer.error();

    EXPECT_EQ(world.run().errors, 0);
    expect_all_downloaded_once(world, data);
    EXPECT_FALSE(std::filesystem::exists(staging / stale));
    EXPECT_TRUE(std::filesystem::exists(live));
    EXPECT_TRUE(std::filesystem::exists(fifo));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // Only the staging folder itself is swept, and only the names of its parts:
    // beside the destinations every name is a listed one, or the user's.
    EXPECT_TRUE(std::filesystem::exists(staging / "nested" / stale));
    EXPECT_TRUE(std::filesystem::exists(staging / "user-notes.tmp"));
    EXPECT_TRUE(std::filesystem::exists(written / stale));
    EXPECT_TRUE(std::filesystem::exists(written / ".zorvane-partial-999.tmp"));
}

TEST_F(ThreeVersions, CallsDuringARunJoinItAndGetItsResult) {
    world.server->set_faults(stalled_downloads(1));
    SyncCoordinator coordinator(world.env);

    SyncResult first;
    std::thread leader([&] { first = coordinator.run(); });
    ASSERT_TRUE(eventually([&] { return is_sync_running(world.env.db_path); }));
    std::vector<SyncResult> joined(3);
    std::vector<std::thread> joiners;
    joiners.reserve(joined.size());
    for (SyncResult& result : joined) {
        joiners.emplace_back([&coordinator, &result] { result = coordinator.run(); });
    }
    leader.join();
    for (std::thread& joiner : joiners) {
        joiner.join();
    }

    EXPECT_EQ(first.files_downloaded, 3);
    for (const SyncResult& result : joined) {
        EXPECT_EQ(result, first);
    }
    EXPECT_EQ(sync_log_rows(world), 1u);  // one run served all four calls
    expect_all_downloaded_once(world, data);
    EXPECT_TRUE(sync_test::staged_parts_below(world.sync_folder).empty());
    EXPECT_FALSE(is_sync_running(world.env.db_path));
}

// Two coordinators on one database behave like two processes: they take turns.
TEST_F(ThreeVersions, SeparateCoordinatorsTakeTurns) {
    world.server->set_faults(stalled_downloads(1));
    SyncCoordinator first_coordinator(world.env);
    SyncCoordinator second_coordinator(world.env);

    SyncResult first;
    SyncResult second;
    std::thread a([&] { first = first_coordinator.run(); });
    std::thread b([&] { second = second_coordinator.run(); });
    a.join();
    b.join();

    EXPECT_EQ(first.files_downloaded + second.files_downloaded, 3);
    EXPECT_EQ(first.errors + second.errors, 0);
    EXPECT_EQ(sync_log_rows(world), 2u);
    expect_all_downloaded_once(world, data);
    EXPECT_TRUE(sync_test::staged_parts_below(world.sync_folder).empty());
}

TEST_F(ThreeVersions, ARunInAnotherProcessWaitsForTheLock) {
    world.server->clear_requests();

    auto held = FileLock::acquire(world.lock_file().string());
    ASSERT_TRUE(held.has_value()) << held.error();
    const pid_t child = spawn_child_run(world);
    ASSERT_GT(child, 0);
    // The kernel lists the child as waiting for the lock: from then on it can
    // only wait, and it must have asked the server nothing before.
    EXPECT_TRUE(eventually([&] { return waits_for_flock(child, world.lock_file()); }))
        << "the child never waited for the lock";
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), 0) << "the child ran while the lock was held";
    EXPECT_TRUE(world.server->requests().empty());

    held = std::unexpected(std::string("released"));
    EXPECT_EQ(wait_for_exit_code(child), 0);
    expect_all_downloaded_once(world, data);
}

TEST_F(ThreeVersions, AProcessKilledMidDownloadLeavesNothingALaterRunCannotFinish) {
    world.server->set_faults(stalled_downloads(60, 8192));

    const pid_t child = spawn_child_run(world);
    ASSERT_GT(child, 0);
    const bool mid_download =
        eventually([&] { return !sync_test::staged_parts_below(world.sync_folder).empty(); });
    EXPECT_TRUE(is_sync_running(world.env.db_path));
    kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    ASSERT_TRUE(mid_download) << "the child never began its download";

    // The kernel dropped the dead process's lock; its temporary file is still there.
    EXPECT_FALSE(is_sync_running(world.env.db_path));
    EXPECT_FALSE(sync_test::staged_parts_below(world.sync_folder).empty());
    {
        LocalDb db = world.db();
        const auto log = list_sync_log(db, 10);
        ASSERT_TRUE(log.has_value());
        ASSERT_EQ(log->size(), 1u);
        EXPECT_FALSE(log->front().finished_at.has_value());
    }

    world.server->set_faults({});
    SyncCoordinator coordinator(world.env);
    const SyncResult result = coordinator.run();
    EXPECT_EQ(result.files_downloaded, 3);
    EXPECT_EQ(result.errors, 0);
    expect_contents(world, data);
    EXPECT_TRUE(sync_test::staged_parts_below(world.sync_folder).empty());
    EXPECT_FALSE(is_sync_running(world.env.db_path));
}

TEST(SyncLock, IsSyncRunningFollowsTheLockFile) {
    const SyncWorld world;
    const std::string db = world.env.db_path;
    std::filesystem::create_directories(std::filesystem::path(db).parent_path());

    EXPECT_FALSE(is_sync_running(db));
    EXPECT_FALSE(std::filesystem::exists(world.lock_file())) << "asking must not create the file";
    {
        auto lock = FileLock::acquire(world.lock_file().string());
        ASSERT_TRUE(lock.has_value()) << lock.error();
        EXPECT_TRUE(is_sync_running(db));  // a second description conflicts in-process too
        struct stat info {};
        ASSERT_EQ(stat(world.lock_file().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        const FileLock moved = std::move(*lock);
        EXPECT_TRUE(is_sync_running(db));
    }
    EXPECT_FALSE(is_sync_running(db));
    EXPECT_TRUE(FileLock::acquire(world.lock_file().string()).has_value());

    const auto missing_folder = world.folders.root() / "missing" / "x.lock";
    const auto failed = FileLock::acquire(missing_folder.string());
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().starts_with("Cannot open lock file: ")) << failed.error();
}

// Running without the lock could let two runs write one file at once, so a lock
// that cannot be taken ends the run before it touches anything.
TEST(SyncLock, ALockThatCannotBeTakenEndsTheRunUntouched) {
    SyncWorld world;
    world.configure("http://127.0.0.1:9", "token");
    std::filesystem::create_directories(
        world.lock_file());  // a folder cannot be opened for writing

    SyncCoordinator coordinator(world.env);
    EXPECT_EQ(coordinator.run(),
              (SyncResult{0, 0, 1, "Cannot open local DB: Cannot open lock file: Is a directory"}));
    EXPECT_EQ(sync_log_rows(world), 0u);
}

}  // namespace
}  // namespace zv
