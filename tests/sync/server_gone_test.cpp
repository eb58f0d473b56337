// A server that stops answering in the middle of a run: the run stops asking
// it once every transfer under way found no server, says in one line how many
// versions it did not try, and keeps each of them, with the ones that failed,
// in the run's list of files not synced.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "devserver/dev_server.h"
#include "store/failed_files.h"
#include "store/records.h"
#include "store/run_failures.h"
#include "sync/failure_causes.h"
#include "sync/server_silence.h"
#include "sync/sync_world.h"

namespace zv {
namespace {

using sync_test::make_server;
using sync_test::make_version;
using sync_test::SyncWorld;

TEST(ServerSilence, IsGoneOnlyAfterEnoughRequestsInARowFoundNoServer) {
    const Failure unreachable{.kind = FailureKind::connection, .text = "Network error: x"};
    const Failure refused{.kind = FailureKind::http_status, .text = "HTTP 502", .http_status = 502};
    const Failure cut_off{.kind = FailureKind::body_cut_off, .text = "Download error: x"};
    const Failure full{.kind = FailureKind::disk_full, .text = "Write error: x"};
    struct Case {
        const char* name;
        std::vector<const Failure*> outcomes;  // null: answered
        bool gone;
    };
    const std::vector<Case> cases = {
        {"ThreeInARow", {&unreachable, &unreachable, &unreachable}, false},
        {"FourInARow", {&unreachable, &unreachable, &unreachable, &unreachable}, true},
        {"AnAnswerInBetween",
         {&unreachable, &unreachable, nullptr, &unreachable, &unreachable},
         false},
        {"ARefusalIsAnAnswer",
         {&unreachable, &unreachable, &unreachable, &refused, &unreachable},
         false},
        {"CutOffAndDiskTellNothing",
         {&unreachable, &cut_off, &unreachable, &full, &unreachable, &unreachable},
         true},
        {"GoneStaysGone",
         {&unreachable, &unreachable, &unreachable, &unreachable, nullptr, &refused},
         true},
    };
    for (const Case& c : cases) {
        ServerSilence silence(4);
        for (const Failure* outcome : c.outcomes) {
            if (outcome == nullptr) {
                silence.answered();
            } else {
                silence.failed(*outcome);
            }
        }
        EXPECT_EQ(silence.gone(), c.gone) << c.name;
    }
}

constexpr std::uint64_t versions_of_first_server = 40;
constexpr auto versions_listed = static_cast<std::int64_t>(versions_of_first_server);

class ServerGone : public ::testing::Test {
  protected:
    ServerGone() {
        devserver::DataSet data{{make_server(1, "s")}, {}};
        for (std::uint64_t id = 1; id <= versions_of_first_server; ++id) {
            data.versions.push_back(make_version(id, 1, "a", "f" + std::to_string(id) + ".bin",
                                                 std::uint64_t{64} * 1024));
        }
        world.start_server(std::move(data));
        devserver::Faults slow;
        slow.download_bytes_per_second = 16 * 1024;  // every download takes seconds
        world.server->set_faults(slow);
        world.env.progress = [this](const SyncProgress& progress) {
            if (!progress.current_file.empty() && !downloading_told_) {
                downloading_told_ = true;
                downloading_.set_value();
            }
        };
    }

    // Runs a sync, and stops the server once the first downloads are under way.
    SyncResult run_and_stop_the_server_midway() {
        auto run = std::async(std::launch::async, [this] { return world.run(); });
        downloading_.get_future().wait();
        world.server->stop();
        return run.get();
    }

    SyncWorld world;
    std::promise<void> downloading_;
    bool downloading_told_ = false;  // the run's reports never overlap
};

TEST_F(ServerGone, TheRunStopsAskingAndNamesHowManyVersionsItDidNotTry) {
    const SyncResult result = run_and_stop_the_server_midway();
    EXPECT_EQ(result.files_downloaded, 0) << result.message;

    const std::vector<std::string> lines = world.log_lines();
    std::int64_t failed = 0;
    std::vector<std::string> stops;
    for (const std::string& line : lines) {
        if (line.starts_with("[sync] Download failed for version ")) {
            ++failed;
        } else {
            stops.push_back(line);
        }
    }
    const std::int64_t not_tried = versions_listed - failed;
    ASSERT_EQ(stops,
              std::vector<std::string>{"[sync] The server stopped answering \u2014 " +
                                       std::to_string(not_tried) + " version(s) not tried\n"});
    // The transfers under way, and the few that found no server after them;
    // not one request per version listed.
    EXPECT_LE(failed, 12) << result.message;
    EXPECT_EQ(result.errors, failed + 1);

    LocalDb db = world.db();
    const auto runs = list_sync_log(db, 1);
    ASSERT_TRUE(runs && runs->size() == 1);
    const std::int64_t log_id = runs->front().id;

    // Every version of the server that went is in the run's list of files not synced.
    const auto files = list_failed_files(db, log_id, -1, 0);
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(files->total, versions_listed);
    std::vector<std::int64_t> ids;
    std::int64_t listed_as_not_tried = 0;
    for (const FailedFile& file : files->files) {
        ids.push_back(file.version_id);
        EXPECT_EQ(file.file_name, "f" + std::to_string(file.version_id) + ".bin");
        EXPECT_EQ(file.server_name, "s");
        EXPECT_EQ(file.app_name, "a");
        EXPECT_EQ(file.folder,
                  (world.sync_folder / file.server_name / file.app_name / "2024-05-01").string());
        if (file.error == "Not tried: the server stopped answering") {
            ++listed_as_not_tried;
            EXPECT_EQ(file.kind, FailureKind::connection);
        }
    }
    std::ranges::sort(ids);
    EXPECT_EQ(ids.front(), 1);
    EXPECT_EQ(ids.back(), versions_listed);
    EXPECT_EQ(std::ranges::unique(ids).begin(), ids.end());
    EXPECT_EQ(listed_as_not_tried, not_tried);

    // What failed before the stop groups by its kind; the stop is one cause.
    const auto rows = list_failure_rows(db, log_id);
    ASSERT_TRUE(rows) << rows.error();
    std::int64_t stop_causes = 0;
    for (const FailureCause& cause : group_failures(*rows)) {
        if (cause.scope == FailureScope::run) {
            ++stop_causes;
            EXPECT_EQ(cause.failure_kind, FailureKind::connection);
        } else {
            EXPECT_EQ(cause.scope, FailureScope::version) << cause.cause;
            EXPECT_EQ(std::ranges::count_if(group_failures(*rows),
                                            [&](const FailureCause& other) {
                                                return other.scope == FailureScope::version &&
                                                       other.failure_kind == cause.failure_kind;
                                            }),
                      1)
                << cause.cause;
        }
    }
    EXPECT_EQ(stop_causes, 1);
}

}  // namespace
}  // namespace zv
