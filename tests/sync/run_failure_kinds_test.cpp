// A run keeps each failure with the kind decided where it was born: the disk
// step that failed (full, refused, broken), the folder that could not be
// made, the content that did not match its hash. The line stays the text the
// user always saw.

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "devserver/dev_server.h"
#include "store/records.h"
#include "store/run_failures.h"
#include "support/faulty_env.h"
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
    ::testing::Values(
        KindCase{"WriteOnAFullDisk", DiskStep::write, std::errc::no_space_on_device, false,
                 FailureKind::disk_full, "Write error: No space left on device"},
        KindCase{"WriteThatBreaks", DiskStep::write, std::errc::io_error, false, FailureKind::disk,
                 "Write error: Input/output error"},
        KindCase{"FlushThatBreaks", DiskStep::flush, std::errc::io_error, false, FailureKind::disk,
                 "Flush error: Input/output error"},
        KindCase{"RenameRefused", DiskStep::rename, std::errc::permission_denied, false,
                 FailureKind::no_access, "Write error: Permission denied"},
        KindCase{"FolderThatCannotBeMade", DiskStep::folder_open, std::errc::io_error, false,
                 FailureKind::cannot_create, "Cannot create dir: Input/output error"},
        KindCase{"FolderRefused", DiskStep::folder_open, std::errc::permission_denied, false,
                 FailureKind::no_access, "Cannot create dir: Permission denied"},
        KindCase{"FileThatCannotBeMade", DiskStep::file_create, std::errc::io_error, false,
                 FailureKind::cannot_create, "Cannot create file: Input/output error"},
        KindCase{"ContentNotAsListed", DiskStep::write, std::errc::io_error, true,
                 FailureKind::checksum, "Checksum mismatch: expected "}),
    [](const auto& row) { return std::string{row.param.name}; });

}  // namespace
}  // namespace zv
