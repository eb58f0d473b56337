// A group commit on a disk that fails under it: the flush of the group's
// bytes, the flush of its names, one of its renames. A row is written only for
// a file complete under its final name; each version a failure reaches fails
// with the failure's exact text; no temporary file stays behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "store/local_db.h"
#include "store/records.h"
#include "support/failure_text.h"
#include "support/faulty_env.h"
#include "support/scoped_data_folders.h"
#include "sync/group_committer.h"
#include "sync/run_tally.h"
#include "sync/staging_folders.h"
#include "sync/staging_names.h"
#include "sync/sync_world.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::DiskStep;
using testing::FaultyEnv;

constexpr std::size_t group_size = 3;

struct GroupFault {
    const char* name;
    DiskStep step;
    // Counted from one: with the step flush, 1 is the flush of the bytes and 2 the flush of the
    // names.
    std::uint64_t nth;
    bool onwards;  // every step from the nth on fails
    std::errc error;
    // For each version of the group, in listing order: the text it fails
    // with, or "" when it is recorded.
    std::array<const char*, group_size> failures;
    // Whether each version's file stands at its final name afterwards.
    std::array<bool, group_size> published;
};

// The text tells the step that failed, not its purpose: a failed flush of the names reads "Flush
// error" too, so these constants serve both flushes. A failed rename reads "Write error".
const char* const bytes_eio = "Flush error: Input/output error";
const char* const bytes_enospc = "Flush error: No space left on device";
const char* const rename_eacces = "Write error: Permission denied";
const char* const rename_enospc = "Write error: No space left on device";

// Holds what one case needs. The order of the members matters: sync_ is built from folders_, so
// folders_ must be declared before it.
class GroupCommitFault : public ::testing::TestWithParam<GroupFault> {
  protected:
    GroupCommitFault() {
        env_.db_path = folders_.db_file().string();
        env_.log = [](std::string_view) {};
    }

    // Ids start at 1 and indexes at 0. The check of the recorded rows turns an id back into an
    // index by subtracting 1, so both have to change together.
    static std::uint64_t version_id(std::size_t index) { return index + 1; }
    static std::string file_name(std::size_t index) {
        return "v" + std::to_string(version_id(index)) + ".sql";
    }
    // Each version's bytes, of different lengths.
    static std::string content(std::size_t index) {
        // The lengths are 1009, 2009 and 3009 bytes, and the number is part of the text, so bytes
        // that land under another version's name are noticed.
        return "version " + std::to_string(version_id(index)) +
               std::string(1000 * (index + 1), '#');
    }

    testing::ScopedDataFolders folders_;
    FaultyEnv faults_;
    SyncEnvironment env_;  // the tally's
    const fs::path sync_ = folders_.root() / "sync";
};

TEST_P(GroupCommitFault, RecordsOnlyFilesCompleteUnderTheirNamesAndLeavesNoTemporaryFile) {
    const GroupFault& row = GetParam();
    auto opened_db = LocalDb::open(env_.db_path);
    ASSERT_TRUE(opened_db) << opened_db.error();
    LocalDb& db = *opened_db;
    std::mutex db_mutex;
    RunTally tally(env_);

    // The folder is opened through faults_, the same environment the committer gets, so the steps
    // of the commit run where the fault is set.
    auto opened = faults_.open_folder(sync_.string(), true);
    ASSERT_TRUE(opened) << opened.error().message();
    // Shared, because the targets of all three downloads refer to this one folder.
    const std::shared_ptr<const Folder> folder(std::move(*opened));
    auto staging = open_staging_folder(*folder, staging_folder_name(), true);
    ASSERT_TRUE(staging) << staging.error();

    // Guards the list against a callback that runs on another thread than the test.
    std::mutex resolved_mutex;
    std::vector<std::uint64_t> resolved;
    // Set once the database and both folders are open, but before the committer exists, so that
    // the fault meets the work on the group and not the preparation.
    if (row.onwards) {
        faults_.fail_from(row.step, row.nth, row.error);
    } else {
        faults_.fail_nth(row.step, row.nth, row.error);
    }
    {
        // Nothing is due before drain(): the whole group is committed at once.
        GroupCommitter committer(
            faults_, db, db_mutex, tally,
            [&](std::uint64_t id, const std::string&) {
                const std::lock_guard lock(resolved_mutex);
                resolved.push_back(id);
            },
            GroupCommitter::Limits{.max_files = 64,
                                   .max_bytes = std::uint64_t{1} << 30U,
                                   .max_wait = std::chrono::hours(1)});
        // Three files with 6027 bytes in all stay far below the limits of 64 files and 2^30 bytes,
        // and the wait is an hour. No limit can therefore split the group, and the nth step means
        // the same in each run.
        for (std::size_t i = 0; i < group_size; ++i) {
            const fs::path destination = sync_ / file_name(i);
            auto file = DownloadFile::create(DownloadTarget{.folder = folder,
                                                            .staging = *staging,
                                                            .name = file_name(i),
                                                            .path = destination.string()},
                                             version_id(i));
            ASSERT_TRUE(file) << file.error();
            ASSERT_TRUE(file->write(content(i)));
            // Has to succeed even when the first flush is set to fail: finishing a file does not
            // flush it, that is left to the commit of the group.
            ASSERT_TRUE(file->finish_writing());
            // The open file is moved into the committer, which from here on decides whether it
            // gets its final name.
            committer.add(FinishedDownload{
                .sequence = i,
                .version_id = version_id(i),
                .bytes = content(i).size(),
                .file = std::move(*file),
                .row =
                    NewSyncedFile{
                        .version_id = static_cast<std::int64_t>(version_id(i)),
                        .server_id = 1,
                        .server_name = "s",
                        .app_name = "a",
                        .backup_type = "db",
                        .file_name = file_name(i),
                        .file_size = static_cast<std::int64_t>(content(i).size()),
                        .file_hash = "h",
                        .local_path = destination.string(),
                        .synced_at = {},
                        .origin = "https://backup.example",
                        .created_at = "",
                    },
            });
        }
        // Commits the group. The block ends right after it, so the committer is gone before the
        // results are read below.
        committer.drain();
    }

    std::vector<RunFailure> expected_failures;
    std::vector<std::int64_t> expected_rows;
    for (std::size_t i = 0; i < group_size; ++i) {
        // The table decides both lists. For SecondRenameRefused the expected rows are 1 and 3, and
        // the one failure is "[sync] Download failed for version 2: Write error: Permission
        // denied" with the file v2.sql.
        const std::string failure = row.failures.at(i);
        if (failure.empty()) {
            expected_rows.push_back(static_cast<std::int64_t>(version_id(i)));
        } else {
            expected_failures.push_back(RunFailure{"[sync] Download failed for version " +
                                                       std::to_string(version_id(i)) + ": " +
                                                       failure,
                                                   file_name(i)});
        }
        const fs::path destination = sync_ / file_name(i);
        // Checked apart from the recording, because the two can differ: when the flush of the
        // names fails, the files stand under their final names but no row is expected.
        if (row.published.at(i)) {
            EXPECT_EQ(sync_test::read_file(destination), content(i)) << destination;
        } else {
            EXPECT_FALSE(fs::exists(destination)) << destination;
        }
    }
    // Cut down to the line and the file name, the two parts the table can predict. The comparison
    // below keeps the order, so failures must be reported in listing order.
    std::vector<RunFailure> kept_lines;
    for (const FailureRow& kept : tally.failure_lines()) {
        kept_lines.push_back(RunFailure{.line = kept.line, .file_name = kept.file_name});
    }
    EXPECT_EQ(kept_lines, expected_failures);
    // The totals have to match the lists: each version counts either as downloaded or as an error,
    // so the two add up to three.
    const SyncResult result = tally.result();
    EXPECT_EQ(result.files_downloaded, static_cast<std::int64_t>(expected_rows.size()));
    EXPECT_EQ(result.errors, static_cast<std::int64_t>(expected_failures.size()));

    auto rows = list_synced_files(db, -1, 0, std::nullopt);
    ASSERT_TRUE(rows) << rows.error();
    std::vector<std::int64_t> recorded;
    for (const SyncedFile& file : *rows) {
        recorded.push_back(file.version_id);
        const auto index = static_cast<std::size_t>(file.version_id - 1);
        // Reads the file through the path stored in the row, which proves that the row leads to
        // the complete bytes of its own version.
        EXPECT_EQ(sync_test::read_file(file.local_path), content(index))
            << "a row for a file that is not on the disk: " << file.local_path;
    }
    // Sorted because the order in which the database lists rows is not what is tested here.
    std::sort(recorded.begin(), recorded.end());
    EXPECT_EQ(recorded, expected_rows);

    // Holds for the failed versions as well: a file that did not get its final name must have been
    // removed from the staging folder.
    EXPECT_EQ(sync_test::staged_parts_below(sync_), std::vector<std::string>{});
    std::sort(resolved.begin(), resolved.end());
    // Exactly one call for each version, whether it was recorded or failed. A missing call or a
    // second one for the same id would change the list.
    EXPECT_EQ(resolved, (std::vector<std::uint64_t>{1, 2, 3})) << "every outcome is told";
}

// The cases follow the order of a commit: flush the bytes, rename, flush the names. A failed flush
// takes the whole group with it, a single failed rename only its own version. The last case fails
// each rename from the first on. The names become part of the test names, so they must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, GroupCommitFault,
    ::testing::Values(
        // The flush before the renames: no file of the group may take its name.
        GroupFault{"BytesFlushIoError",
                   DiskStep::flush,
                   1,
                   false,
                   std::errc::io_error,
                   {bytes_eio, bytes_eio, bytes_eio},
                   {false, false, false}},
        GroupFault{"BytesFlushDiskFull",
                   DiskStep::flush,
                   1,
                   false,
                   std::errc::no_space_on_device,
                   {bytes_enospc, bytes_enospc, bytes_enospc},
                   {false, false, false}},
        // The flush after the renames: the names may not survive a power loss,
        // so nothing is recorded, though the files stand complete.
        GroupFault{"NamesFlushIoError",
                   DiskStep::flush,
                   2,
                   false,
                   std::errc::io_error,
                   {bytes_eio, bytes_eio, bytes_eio},
                   {true, true, true}},
        // One rename: that version alone fails; the others are recorded.
        GroupFault{"SecondRenameRefused",
                   DiskStep::rename,
                   2,
                   false,
                   std::errc::permission_denied,
                   {"", rename_eacces, ""},
                   {true, false, true}},
        GroupFault{"EveryRenameOnAFullDisk",
                   DiskStep::rename,
                   1,
                   true,
                   std::errc::no_space_on_device,
                   {rename_enospc, rename_enospc, rename_enospc},
                   {false, false, false}}),
    [](const auto& row) { return std::string{row.param.name}; });

}  // namespace
}  // namespace zv
