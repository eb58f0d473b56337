/*
 * Checks the list of files that failed in a sync run: it is recorded under the run's id and read
 * back in pages. The fixture starts runs, makes up numbered failures and reads pages, so each test
 * compares what it recorded with what comes back. The limits on files per run and on runs with
 * lists are taken from the store's own constants, so the tests follow when those change.
 */
#include "store/failed_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/records.h"
#include "store_fixture.h"

namespace zv {
namespace {

class FailedFilesTest : public testing::StoreTest {
  protected:
    // ASSERT macros need a void function, so a failure is noted with EXPECT and the run id falls
    // back to 0.
    std::int64_t new_run() {
        const auto id = start_sync_log(db());
        EXPECT_TRUE(id.has_value());
        return id.value_or(0);
    }

    // The results depend only on the arguments, so a second call with the same ones gives an equal
    // list to compare with.
    static std::vector<FailedFile> files(int count, const std::string& server = "web-01") {
        std::vector<FailedFile> made;
        made.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            made.push_back(FailedFile{
                .version_id = 1000 + i,
                .file_name = "dump-" + std::to_string(i) + ".sql",
                .server_name = server,
                .app_name = "shop <db>",
                .folder = "/home/u/Sync/" + server + "/shop/2024-05-01",
                .kind = i % 2 == 0 ? FailureKind::connection : FailureKind::checksum,
                .error = "error " + std::to_string(i),
            });
        }
        return made;
    }

    FailedFilesPage page(std::int64_t run, std::int64_t limit, std::int64_t offset) {
        auto listed = list_failed_files(db(), run, limit, offset);
        EXPECT_TRUE(listed.has_value()) << listed.error();
        return listed.value_or(FailedFilesPage{});
    }
};

// Each run's files come back whole, in order, a page at a time with the
// run's total; a run without any has none.
TEST_F(FailedFilesTest, ComeBackInPagesWithTheRunsTotal) {
    const std::int64_t first = new_run();
    const std::int64_t second = new_run();
    const std::vector<FailedFile> many = files(250);
    ASSERT_TRUE(record_failed_files(db(), first, many).has_value());
    ASSERT_TRUE(record_failed_files(db(), second, files(1, "db-02")).has_value());

    const FailedFilesPage middle = page(first, 100, 100);
    EXPECT_EQ(middle.total, 250);
    EXPECT_EQ(middle.files, std::vector<FailedFile>(many.begin() + 100, many.begin() + 200));
    // 250 files less an offset of 200 leave 50, although 100 were asked for.
    EXPECT_EQ(page(first, 100, 200).files.size(), 50U);
    // A limit of -1 means no limit.
    EXPECT_EQ(page(first, -1, 0).files, many);
    EXPECT_EQ(page(second, 100, 0), (FailedFilesPage{files(1, "db-02"), 1}));
    // An id that no run has gives an empty page, not an error.
    EXPECT_EQ(page(second + 1, 100, 0), FailedFilesPage{});
    EXPECT_TRUE(record_failed_files(db(), second + 1, {}).has_value());
}

// A run that fails over more versions than any person reads keeps the first
// ones; only the newest runs keep their lists, and a run's list goes with it.
TEST_F(FailedFilesTest, StayBoundedAndGoWithTheirRun) {
    const std::int64_t huge = new_run();
    ASSERT_TRUE(
        record_failed_files(db(), huge, files(static_cast<int>(kept_failed_files_per_run) + 5))
            .has_value());
    // The total counts the files kept, so the five beyond the bound are not in it.
    EXPECT_EQ(page(huge, 1, 0).total, static_cast<std::int64_t>(kept_failed_files_per_run));

    std::vector<std::int64_t> runs{huge};
    // Adds as many runs as may keep lists, which makes the first one, huge, the one too many;
    // runs[1] is then the oldest that still has its list.
    for (std::int64_t i = 0; i < runs_with_failed_files; ++i) {
        runs.push_back(new_run());
        ASSERT_TRUE(record_failed_files(db(), runs.back(), files(2)).has_value());
    }
    EXPECT_EQ(page(huge, 1, 0).total, 0) << "older than the newest runs";
    EXPECT_EQ(page(runs[1], 1, 0).total, 2);

    ASSERT_TRUE(prune_sync_log(db(), 1).has_value());
    EXPECT_EQ(page(runs[1], 1, 0).total, 0);
    EXPECT_EQ(page(runs.back(), 1, 0).total, 2);
}

}  // namespace
}  // namespace zv
