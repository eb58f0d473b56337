// A run asked to stop ends its transfers at once, keeps what a broken
// connection keeps, records only complete files, says it was stopped, and
// leaves the rest to the next run.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "store/config.h"
#include "store/records.h"
#include "sync/staging_names.h"
#include "sync/sync_coordinator.h"
#include "sync/sync_world.h"
#include "sync/version_fetch.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using sync_test::make_server;
using sync_test::make_version;
using sync_test::SyncWorld;

constexpr std::uint64_t mib = std::uint64_t{1024} * 1024;
constexpr std::uint64_t big_id = 3;
constexpr std::uint64_t big_bytes = 12 * mib;
constexpr std::uint64_t small_bytes = 1024;
// Where the server goes silent mid-body: past the 8 MiB worth keeping.
constexpr std::uint64_t silent_from = 9 * mib + 4321;

// Two small versions and one large one. The run is started through a
// coordinator, and asked to stop by the progress report that proves the
// moment it waits for has come.
class StopRun : public ::testing::Test {
  public:
    void SetUp() override {
        world.start_server({{make_server(1, "s")},
                            {make_version(1, 1, "a", "one.txt", small_bytes),
                             make_version(2, 1, "a", "two.txt", small_bytes),
                             make_version(big_id, 1, "a", "big.bin", big_bytes)}});
        // A silent server is never given up on while the test runs: only the
        // stop can end the transfer.
        world.env.http.stall_timeout = std::chrono::hours(1);
    }

    // Runs once through a coordinator that is stopped by the first report
    // for which `moment` holds; gives the result.
    template <typename Moment>
    SyncResult run_stopped_when(Moment moment) {
        // The report is only made while run() goes, so it may refer to what
        // this function holds (a shared owner here would be a cycle: the
        // coordinator keeps the report).
        std::unique_ptr<SyncCoordinator> coordinator;
        std::atomic<bool> asked{false};
        SyncEnvironment env = world.env;
        env.progress = [&coordinator, &asked, moment](const SyncProgress& progress) {
            if (!asked.load() && !progress.finished && moment(progress)) {
                asked.store(true);
                EXPECT_TRUE(coordinator->stop()) << "a run is in flight";
            }
        };
        coordinator = std::make_unique<SyncCoordinator>(env);
        SyncResult result = coordinator->run();
        EXPECT_TRUE(asked.load()) << "the moment came";
        EXPECT_FALSE(coordinator->stop()) << "no run is in flight any more";
        return result;
    }

    [[nodiscard]] std::vector<std::uint64_t> recorded() const {
        std::vector<std::uint64_t> ids;
        LocalDb db = world.db();
        for (const std::uint64_t id : {std::uint64_t{1}, std::uint64_t{2}, big_id}) {
            if (is_version_synced(db, world.origin, static_cast<std::int64_t>(id))) {
                ids.push_back(id);
            }
        }
        return ids;
    }

    [[nodiscard]] std::optional<std::string> last_sync_time() const {
        LocalDb db = world.db();
        return get_config(db, config_key::last_sync_time);
    }

    SyncWorld world;
    const fs::path folder = world.sync_folder / "s/a/2024-05-01";
    const fs::path partial = world.sync_folder / staging_folder_name() /
                             staged_part_name(big_id, (folder / "big.bin").string());
};

// The server goes silent in the middle of the large file, after the small
// ones arrived: nothing but the stop can end that transfer.
TEST_F(StopRun, AStoppedTransferKeepsItsPartAndTheNextRunContinuesIt) {
    devserver::Faults faults;
    faults.stall_endpoint = "download";
    faults.stall_after_bytes = silent_from;
    faults.download_bytes_per_second = 8 * mib;
    world.server->set_faults(faults);

    const SyncResult stopped = run_stopped_when([](const SyncProgress& progress) {
        return progress.bytes_done == static_cast<std::int64_t>(2 * small_bytes + silent_from);
    });
    EXPECT_EQ(stopped,
              (SyncResult{2, 2 * static_cast<std::int64_t>(small_bytes), 0,
                          "Stopped \u2014 downloaded 2 file(s) (2.0 KB) before stopping"}));
    EXPECT_TRUE(world.log_lines().empty()) << "what the stop ended is no failure";
    EXPECT_EQ(recorded(), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_FALSE(fs::exists(folder / "big.bin"));
    ASSERT_TRUE(fs::exists(partial)) << "the part is kept as after a dropped connection";
    EXPECT_EQ(fs::file_size(partial), silent_from);
    EXPECT_FALSE(last_sync_time().has_value()) << "the next run lists everything again";
    LocalDb db = world.db();
    const auto runs = list_sync_log(db, 1);
    ASSERT_TRUE(runs.has_value());
    ASSERT_EQ(runs->size(), 1u);
    EXPECT_EQ(runs->front().message, stopped.message);
    EXPECT_EQ(runs->front().errors, 0);

    world.server->set_faults({});
    world.server->clear_requests();
    const SyncResult next = world.run();
    EXPECT_EQ(next, (SyncResult{1, static_cast<std::int64_t>(big_bytes), 0,
                                "Downloaded 1 file(s) (12.00 MB) \u2014 0 error(s)"}));
    const auto requests = world.server->requests();
    const auto download = std::ranges::find_if(
        requests, [](const auto& request) { return request.path.ends_with("/download"); });
    ASSERT_NE(download, requests.end());
    EXPECT_TRUE(std::ranges::any_of(download->headers, [](const auto& header) {
        return header.second == "bytes=" + std::to_string(silent_from) + "-";
    })) << "the kept part is continued, not fetched again";
    EXPECT_TRUE(sync_test::rows_not_on_disk(world).empty());
    EXPECT_TRUE(sync_test::staged_parts_below(world.sync_folder).empty());
}

// Stopped at its first bytes, under the run's own speed limit, which would
// otherwise hold the transfer for minutes: the large file is not recorded
// and the next run fetches everything.
TEST_F(StopRun, AThrottledRunStopsAtOnceAndKeepsNothingShort) {
    {
        LocalDb db = world.db();
        ASSERT_TRUE(set_config(db, config_key::download_limit_kib, "8"));
    }
    const SyncResult stopped =
        run_stopped_when([](const SyncProgress& progress) { return progress.bytes_done > 0; });
    EXPECT_EQ(stopped.errors, 0);
    EXPECT_TRUE(stopped.message.starts_with("Stopped \u2014 downloaded ")) << stopped.message;
    EXPECT_LT(stopped.files_downloaded, 3) << "the large file did not arrive";
    EXPECT_FALSE(fs::exists(folder / "big.bin"));
    EXPECT_TRUE(sync_test::rows_not_on_disk(world).empty()) << "nothing half-recorded";

    {
        LocalDb db = world.db();
        ASSERT_TRUE(set_config(db, config_key::download_limit_kib, "0"));
    }
    const SyncResult next = world.run();
    EXPECT_EQ(next.errors, 0) << next.message;
    EXPECT_EQ(recorded(), (std::vector<std::uint64_t>{1, 2, big_id}));
    EXPECT_TRUE(sync_test::rows_not_on_disk(world).empty());
    EXPECT_TRUE(sync_test::staged_parts_below(world.sync_folder).empty());
}

// A stop reaches only the run in flight: the coordinator's next run is whole.
TEST_F(StopRun, AStopWithoutARunChangesNothingLater) {
    SyncCoordinator coordinator(world.env);
    EXPECT_FALSE(coordinator.stop());
    const SyncResult result = coordinator.run();
    EXPECT_EQ(result.files_downloaded, 3);
    EXPECT_TRUE(result.message.starts_with("Downloaded 3 file(s)")) << result.message;
    EXPECT_TRUE(last_sync_time().has_value());
}

}  // namespace
}  // namespace zv
