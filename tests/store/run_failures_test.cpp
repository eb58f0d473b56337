#include "store/run_failures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/records.h"
#include "store_fixture.h"

namespace zv {
namespace {

using Lines = std::vector<std::string>;

class RunFailuresTest : public testing::StoreTest {
  protected:
    std::int64_t new_run() {
        const auto id = start_sync_log(db());
        EXPECT_TRUE(id.has_value());
        return id.value_or(0);
    }
    Lines lines_of(std::int64_t run) {
        const auto lines = list_run_failures(db(), run);
        EXPECT_TRUE(lines.has_value()) << lines.error();
        return lines.value_or(Lines{});
    }
};

TEST_F(RunFailuresTest, LinesComeBackInOrderPerRunAndOnlyTheFirstHundredAreKept) {
    const std::int64_t first = new_run();
    const std::int64_t second = new_run();
    const Lines few = {"[sync] Download failed for version 9: gone", "[sync] b", ""};
    ASSERT_TRUE(record_run_failures(db(), first, few).has_value());
    Lines many;
    for (int i = 0; i < 250; ++i) {
        many.push_back("line " + std::to_string(i));
    }
    ASSERT_TRUE(record_run_failures(db(), second, many).has_value());

    EXPECT_EQ(lines_of(first), few);
    const Lines kept = lines_of(second);
    ASSERT_EQ(kept.size(), kept_failure_lines_per_run);
    EXPECT_EQ(kept.front(), "line 0");
    EXPECT_EQ(kept.back(), "line 99");
    EXPECT_TRUE(lines_of(second + 1).empty());
}

TEST_F(RunFailuresTest, LinesGoWithTheirRunWhenTheLogIsPruned) {
    std::vector<std::int64_t> runs;
    for (int i = 0; i < 3; ++i) {
        runs.push_back(new_run());
        ASSERT_TRUE(
            record_run_failures(db(), runs.back(), {"run " + std::to_string(i)}).has_value());
    }
    ASSERT_TRUE(prune_sync_log(db(), 1).has_value());
    EXPECT_TRUE(lines_of(runs[0]).empty());
    EXPECT_TRUE(lines_of(runs[1]).empty());
    EXPECT_EQ(lines_of(runs[2]), Lines{"run 2"});
    EXPECT_EQ(query("SELECT COUNT(*) FROM sync_log_failures"),
              (std::vector<std::vector<std::string>>{{"1"}}));
}

TEST_F(RunFailuresTest, FileNamesStandBesideTheirLinesAndGoWithTheRun) {
    const std::int64_t run = new_run();
    const std::vector<RunFailure> failures = {
        {"[sync] Download failed for version 4: Cannot create dir: Permission denied", "db.sql"},
        {"[sync] Error fetching backups for web: HTTP 500 Internal Server Error", ""},
        {"[sync] Download failed for version 5: Cannot create dir: Permission denied", "b <i>.tar"},
    };
    ASSERT_TRUE(record_run_failure_details(db(), run, failures).has_value());
    // Lines recorded without names read back with "" (also in a file made before
    // names were kept), and the plain listing is unchanged.
    const std::int64_t older = new_run();
    ASSERT_TRUE(record_run_failures(db(), older, {"[sync] x"}).has_value());

    const auto details = list_run_failure_details(db(), run);
    ASSERT_TRUE(details.has_value()) << details.error();
    EXPECT_EQ(*details, failures);
    EXPECT_EQ(lines_of(run).size(), 3U);
    const auto unnamed = list_run_failure_details(db(), older);
    ASSERT_TRUE(unnamed.has_value());
    EXPECT_EQ(*unnamed, (std::vector<RunFailure>{{"[sync] x", ""}}));

    ASSERT_TRUE(prune_sync_log(db(), 0).has_value());
    EXPECT_EQ(query("SELECT COUNT(*) FROM sync_log_failure_files"),
              (std::vector<std::vector<std::string>>{{"0"}}));
}

}  // namespace
}  // namespace zv
