// A sync run on a disk that fails under it: a write in the middle of a
// download, the flush of a part kept for later, folders that cannot be opened
// or that vanish before the rename, the store's folder that cannot be made.
// Each time the user is told the exact failure, nothing is recorded that is
// not on the disk, the temporary file goes or stays as the download's rules
// say, and the next run on a sound disk downloads what failed.

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "api/ascii_case.h"
#include "platform/local_time.h"
#include "store/config.h"
#include "store/records.h"
#include "support/faulty_env.h"
#include "sync/sync_world.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using sync_test::make_server;
using sync_test::make_version;
using sync_test::SyncWorld;
using testing::DiskStep;
using testing::FaultyEnv;

constexpr std::uint64_t mib = std::uint64_t{1024} * 1024;
constexpr std::uint64_t version_id = 1;

class RunDiskFault : public ::testing::Test {
  protected:
    RunDiskFault() { world.env.system = &faults; }

    // The server lists one version of `size` bytes, "f.bin".
    void serve(std::uint64_t size) {
        size_ = size;
        world.start_server(
            {{make_server(1, "s")}, {make_version(version_id, 1, "a", "f.bin", size)}});
    }

    // The run failed the version with exactly `text`, and recorded nothing.
    void expect_failed_with(const SyncResult& result, const std::string& text) {
        EXPECT_EQ(result, (SyncResult{0, 0, 1, "Downloaded 0 file(s) (0 B) \u2014 1 error(s)"}));
        EXPECT_EQ(world.log_lines(),
                  std::vector<std::string>{"[sync] Download failed for version 1: " + text + "\n"});
        LocalDb db = world.db();
        EXPECT_EQ(count_synced_files(db), 0);
        EXPECT_EQ(get_config(db, config_key::last_sync_time), std::nullopt)
            << "what failed is listed again";
    }

    // The next run, on a sound disk and against a sound server, downloads
    // the version, and every row is a file on the disk.
    void expect_next_run_downloads_it() {
        faults.heal();
        world.server->set_faults({});
        const SyncResult healed = world.run();
        EXPECT_EQ(healed.files_downloaded, 1) << healed.message;
        EXPECT_EQ(healed.errors, 0) << healed.message;
        EXPECT_EQ(sync_test::read_file(destination), devserver::version_content(version_id, size_));
        EXPECT_EQ(sync_test::rows_not_on_disk(world), std::vector<std::string>{});
        EXPECT_EQ(sync_test::staged_parts_below(world.sync_folder), std::vector<std::string>{});
    }

    FaultyEnv faults;  // outlives the world that uses it
    SyncWorld world;
    const fs::path destination = world.sync_folder / "s/a/2024-05-01/f.bin";
    std::uint64_t size_ = 0;
};

struct WriteFault {
    const char* name;
    std::uint64_t file_size;
    std::uint64_t nth;
    bool onwards;  // the disk stays full
    std::errc error;
    const char* text;
};

class WriteFaultDuringDownload : public RunDiskFault,
                                 public ::testing::WithParamInterface<WriteFault> {};

// A write that fails is the file's own failure, not a broken connection: its
// temporary file goes, also when more than the 8 MiB worth keeping was written.
TEST_P(WriteFaultDuringDownload, FailsTheVersionWithTheWriteErrorAndKeepsNothing) {
    const WriteFault& row = GetParam();
    serve(row.file_size);
    if (row.onwards) {
        faults.fail_from(DiskStep::write, row.nth, row.error);
    } else {
        faults.fail_nth(DiskStep::write, row.nth, row.error);
    }
    expect_failed_with(world.run(), row.text);
    EXPECT_GE(faults.taken(DiskStep::write), row.nth) << "the fault was reached";
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_EQ(sync_test::staged_parts_below(world.sync_folder), std::vector<std::string>{});
    expect_next_run_downloads_it();
}

INSTANTIATE_TEST_SUITE_P(
    Table, WriteFaultDuringDownload,
    ::testing::Values(
        // Gathered writes through the page cache.
        WriteFault{"ThroughThePageCache", std::uint64_t{700} * 1024, 2, false,
                   std::errc::no_space_on_device, "Write error: No space left on device"},
        // Whole blocks past the page cache, written on the download's own
        // writer thread: the failure comes back with a later chunk.
        WriteFault{"PastThePageCache", 20 * mib, 3, false, std::errc::io_error,
                   "Write error: Input/output error"},
        WriteFault{"PastThePageCacheOnAFullDisk", 20 * mib + 4000, 12, true,
                   std::errc::no_space_on_device, "Write error: No space left on device"}),
    [](const auto& row) { return std::string{row.param.name}; });

// A download that broke off after 8 MiB keeps its part, flushed and then
// marked; when the flush fails, the part stays without a mark. A checked
// download continues it all the same (the whole file's hash finds any wrong
// byte), so nothing is lost but nothing unflushed is vouched for either.
TEST_F(RunDiskFault, AKeptPartWhoseFlushFailsStaysWithoutAMarkAndIsContinuedChecked) {
    serve(12 * mib + 321);
    devserver::Faults drop;
    drop.drop_download_after_bytes = 9 * mib + 12345;
    world.server->set_faults(drop);
    faults.fail_nth(DiskStep::flush, 1, std::errc::io_error);
    expect_failed_with(world.run(), "Download error: request or response body error");
    EXPECT_EQ(faults.taken(DiskStep::flush), 1u) << "the kept part's flush, and no other";

    const std::vector<std::string> kept = sync_test::staged_parts_below(world.sync_folder);
    ASSERT_EQ(kept.size(), 1u);
    const fs::path part = world.sync_folder / kept[0];
    EXPECT_EQ(::getxattr(part.c_str(), "user.zorvane.kept", nullptr, 0), -1);
    EXPECT_EQ(errno, ENODATA) << "no mark for bytes that were never flushed";
    const std::uint64_t kept_bytes = fs::file_size(part);
    EXPECT_GE(kept_bytes, 8 * mib);
    EXPECT_FALSE(fs::exists(destination));

    world.server->clear_requests();
    expect_next_run_downloads_it();
    std::vector<std::string> ranges;
    for (const devserver::RequestRecord& request : world.server->requests()) {
        for (const auto& [name, value] : request.headers) {
            if (request.path.ends_with("/download") && equals_ignoring_case(name, "range")) {
                ranges.push_back(value);
            }
        }
    }
    EXPECT_EQ(ranges, std::vector<std::string>{"bytes=" + std::to_string(kept_bytes) + "-"});
}

// The sync folder is removed (a disk unplugged, a folder deleted by hand)
// after the download and before its rename: the version fails, nothing is
// recorded, and the next run makes the folders again.
TEST_F(RunDiskFault, ASyncFolderGoneBeforeTheRenameFailsTheVersionAndRecordsNothing) {
    serve(4000);
    faults.before(DiskStep::rename, 1, [this] { fs::remove_all(world.sync_folder); });
    expect_failed_with(world.run(), "Write error: No such file or directory");
    EXPECT_FALSE(fs::exists(world.sync_folder));
    expect_next_run_downloads_it();
}

struct FolderFault {
    const char* name;
    std::uint64_t nth;
    std::errc error;
    const char* text;
};

class FolderFaultDuringRun : public RunDiskFault,
                             public ::testing::WithParamInterface<FolderFault> {};

TEST_P(FolderFaultDuringRun, FailsTheVersionWithCannotCreateDirAndMakesNothing) {
    const FolderFault& row = GetParam();
    serve(4000);
    faults.fail_from(DiskStep::folder_open, row.nth, row.error);
    expect_failed_with(world.run(),
                       "Cannot create dir: " + world.sync_folder.string() + ": " + row.text);
    EXPECT_FALSE(fs::exists(world.sync_folder));
    expect_next_run_downloads_it();
}

INSTANTIATE_TEST_SUITE_P(Table, FolderFaultDuringRun,
                         ::testing::Values(
                             // Looking for a kept part, before the request.
                             FolderFault{"SyncFolderRefused", 1, std::errc::permission_denied,
                                         "Permission denied"},
                             // Making the folders once the answer is a success.
                             FolderFault{"NoRoomForTheFolders", 2, std::errc::no_space_on_device,
                                         "No space left on device"}),
                         [](const auto& row) { return std::string{row.param.name}; });

TEST_F(RunDiskFault, AStoreFolderThatCannotBeMadeEndsTheRunBeforeAnyRequest) {
    serve(4000);
    world.server->clear_requests();
    faults.fail_nth(DiskStep::private_folders, 1, std::errc::permission_denied);
    EXPECT_EQ(world.run(),
              (SyncResult{0, 0, 1,
                          "Cannot open local DB: Invalid path: Cannot create DB directory: "
                          "Permission denied"}));
    EXPECT_TRUE(world.server->requests().empty());
    expect_next_run_downloads_it();
}

// The times a run stores come from its Env's clock: when the file was
// recorded, and where the next run lists from.
TEST_F(RunDiskFault, TheStoredTimesAreReadOnTheRunsClock) {
    serve(4000);
    faults.shift_clock(-std::chrono::hours(24 * 400));
    const std::string before = format_local_time(faults.now());
    ASSERT_EQ(world.run().files_downloaded, 1);
    const std::string after = format_local_time(faults.now());
    LocalDb db = world.db();
    auto rows = list_synced_files(db, -1, 0, std::nullopt);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_GE(rows->at(0).synced_at, before);
    EXPECT_LE(rows->at(0).synced_at, after);
    const auto listed_from = get_config(db, config_key::last_sync_time);
    ASSERT_TRUE(listed_from);
    EXPECT_GE(*listed_from, before);
    EXPECT_LE(*listed_from, after);
}

}  // namespace
}  // namespace zv
