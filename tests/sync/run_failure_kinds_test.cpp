// A run keeps each failure with the kind decided where it was born: the disk
// step that failed (full, refused, broken), the folder that could not be
// made, the content that did not match its hash. The line stays the text the
// user always saw.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "devserver/dev_server.h"
#include "store/failed_files.h"
#include "store/records.h"
#include "store/run_failures.h"
#include "support/faulty_env.h"
#include "sync/failure_causes.h"
#include "sync/sync_world.h"

namespace zv {
namespace {

using sync_test::make_server;
using sync_test::make_version;
using sync_test::SyncWorld;
using testing::DiskStep;
using testing::FaultyEnv;

struct KindCase {
    const char* name;
    DiskStep step;
    std::errc error;
    bool wrong_hash;
    FailureKind kind;
    const char* text;
};

class RunFailureKinds : public ::testing::TestWithParam<KindCase> {
  protected:
    RunFailureKinds() { world.env.system = &faults; }

    FaultyEnv faults;  // outlives the world that uses it
    SyncWorld world;
};

TEST_P(RunFailureKinds, AreKeptWithTheFailureLine) {
    const KindCase& row = GetParam();
    world.start_server({{make_server(1, "s")}, {make_version(1, 1, "a", "f.bin", 5000)}});
    if (row.wrong_hash) {
        devserver::Faults wrong;
        wrong.wrong_hash_versions = {1};
        world.server->set_faults(wrong);
    } else {
        faults.fail_from(row.step, 1, row.error);
    }
    const SyncResult result = world.run();
    EXPECT_EQ(result.errors, 1) << result.message;

    LocalDb db = world.db();
    const auto runs = list_sync_log(db, 1);
    ASSERT_TRUE(runs && runs->size() == 1);
    const auto rows = list_failure_rows(db, runs->front().id);
    ASSERT_TRUE(rows.has_value()) << rows.error();
    ASSERT_EQ(rows->size(), 1U);
    const FailureRow& kept = rows->front();
    EXPECT_EQ(kept.kind, row.kind) << kept.line;
    EXPECT_EQ(kept.scope, FailureScope::version);
    EXPECT_EQ(kept.version_id, 1);
    EXPECT_EQ(kept.file_name, "f.bin");
    EXPECT_TRUE(kept.error.starts_with(row.text)) << kept.error;
    EXPECT_EQ(kept.line, "[sync] Download failed for version 1: " + kept.error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunFailureKinds,
    ::testing::Values(KindCase{"WriteOnAFullDisk", DiskStep::write, std::errc::no_space_on_device,
                               false, FailureKind::disk_full,
                               "Write error: No space left on device"},
                      KindCase{"WriteThatBreaks", DiskStep::write, std::errc::io_error, false,
                               FailureKind::disk, "Write error: Input/output error"},
                      KindCase{"FlushThatBreaks", DiskStep::flush, std::errc::io_error, false,
                               FailureKind::disk, "Flush error: Input/output error"},
                      KindCase{"RenameRefused", DiskStep::rename, std::errc::permission_denied,
                               false, FailureKind::no_access, "Write error: Permission denied"},
                      KindCase{"FolderThatCannotBeMade", DiskStep::folder_open, std::errc::io_error,
                               false, FailureKind::cannot_create, "Cannot create dir: "},
                      KindCase{"FolderRefused", DiskStep::folder_open, std::errc::permission_denied,
                               false, FailureKind::no_access, "Cannot create dir: "},
                      KindCase{"FileThatCannotBeMade", DiskStep::file_create, std::errc::io_error,
                               false, FailureKind::cannot_create,
                               "Cannot create file: Input/output error"},
                      KindCase{"ContentNotAsListed", DiskStep::write, std::errc::io_error, true,
                               FailureKind::checksum, "Checksum mismatch: expected "}),
    [](const auto& row) { return std::string{row.param.name}; });

// A folder that cannot be made names itself, and names where it was refused
// (the folder that was to hold it), so that the fix can point there: folders
// refused in one folder are one cause, whichever of its folders each version
// was making. Every version that failed is in the run's list of files not
// synced, with its server, application and folder.
TEST(FolderFailures, NameTheFolderAndGroupByWhereTheyWereRefused) {
    SyncWorld world;
    world.start_server({{make_server(1, "s")},
                        {make_version(1, 1, "a", "one.sql", 100, "2024-05-01T10:00:00Z"),
                         make_version(2, 1, "a", "two.sql", 100, "2024-05-02T10:00:00Z"),
                         make_version(3, 1, "a", "three.sql", 100, "2024-05-03T10:00:00Z")}});
    // Files where two date folders belong; the third date is free.
    const std::filesystem::path app = world.sync_folder / "s" / "a";
    std::filesystem::create_directories(app);
    for (const char* date : {"2024-05-01", "2024-05-02"}) {
        std::ofstream(app / date) << "in the way";
    }
    const SyncResult result = world.run();
    EXPECT_EQ(result.files_downloaded, 1) << result.message;
    EXPECT_EQ(result.errors, 2) << result.message;

    LocalDb db = world.db();
    const auto runs = list_sync_log(db, 1);
    ASSERT_TRUE(runs && runs->size() == 1);
    const auto rows = list_failure_rows(db, runs->front().id);
    ASSERT_TRUE(rows) << rows.error();
    std::vector<std::string> errors;
    for (const FailureRow& row : *rows) {
        errors.push_back(row.error);
    }
    std::ranges::sort(errors);
    EXPECT_EQ(errors,
              (std::vector<std::string>{"Cannot create dir: s/a/2024-05-01: Not a directory",
                                        "Cannot create dir: s/a/2024-05-02: Not a directory"}));
    const std::vector<FailureCause> causes = group_failures(*rows);
    ASSERT_EQ(causes.size(), 1U);
    EXPECT_EQ(causes[0].count, 2);
    EXPECT_EQ(causes[0].failure_kind, FailureKind::cannot_create);
    EXPECT_EQ(causes[0].folder, app.string());

    const auto files = list_failed_files(db, runs->front().id, 10, 0);
    ASSERT_TRUE(files) << files.error();
    ASSERT_EQ(files->total, 2);
    for (const FailedFile& file : files->files) {
        EXPECT_EQ(file.server_name, "s");
        EXPECT_EQ(file.app_name, "a");
        EXPECT_EQ(file.kind, FailureKind::cannot_create);
        EXPECT_EQ(file.folder,
                  (app / (file.version_id == 1 ? "2024-05-01" : "2024-05-02")).string());
        EXPECT_EQ(file.file_name, file.version_id == 1 ? "one.sql" : "two.sql");
    }
}

class SyncFolderFailure : public ::testing::Test {
  protected:
    SyncFolderFailure() { world.env.system = &faults; }

    FaultyEnv faults;  // outlives the world that uses it
    SyncWorld world;
};

// The sync folder itself that cannot be made names its path, and is where
// the fix lies.
TEST_F(SyncFolderFailure, NamesItsPath) {
    world.start_server({{make_server(1, "s")}, {make_version(1, 1, "a", "f.bin", 5000)}});
    faults.fail_from(DiskStep::folder_open, 1, std::errc::permission_denied);
    static_cast<void>(world.run());
    LocalDb db = world.db();
    const auto runs = list_sync_log(db, 1);
    ASSERT_TRUE(runs && runs->size() == 1);
    const auto rows = list_failure_rows(db, runs->front().id);
    ASSERT_TRUE(rows && rows->size() == 1);
    EXPECT_EQ(rows->front().error,
              "Cannot create dir: " + world.sync_folder.string() + ": Permission denied");
    EXPECT_EQ(group_failures(*rows).front().folder, world.sync_folder.string());
}

}  // namespace
}  // namespace zv
