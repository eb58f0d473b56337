#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "store/config.h"
#include "store/records.h"
#include "store/run_failures.h"
#include "support/eventually.h"
#include "sync/staging_names.h"
#include "sync/stub_api.h"
#include "sync/sync_coordinator.h"
#include "sync/sync_world.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using sync_test::make_server;
using sync_test::make_version;
using sync_test::spawn_child_run;
using sync_test::StubApi;
using sync_test::SyncWorld;
using zv::testing::eventually;

std::vector<SyncedFile> synced_files(const SyncWorld& world) {
    LocalDb db = world.db();
    return list_synced_files(db, -1, 0, std::nullopt).value_or(std::vector<SyncedFile>{});
}

// Counts the downloads the stub is serving at once, and holds the first one to
// arrive back until a second one has started (or 10 s passed), so that a run
// that downloads one version at a time shows up as `overlapped` false.
class Concurrency {
  public:
    void enter() {
        std::unique_lock lock(mutex_);
        ++now_;
        most_ = std::max(most_, now_);
        changed_.notify_all();
        if (!first_seen_) {
            first_seen_ = true;
            // most_, not now_: the second may have come and gone before this wakes.
            overlapped_ = changed_.wait_for(lock, 10s, [this] { return most_ > 1; });
        }
    }
    void leave() {
        const std::lock_guard lock(mutex_);
        --now_;
    }
    [[nodiscard]] bool overlapped() const {
        const std::lock_guard lock(mutex_);
        return overlapped_;
    }
    [[nodiscard]] int most() const {
        const std::lock_guard lock(mutex_);
        return most_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int now_ = 0;
    int most_ = 0;
    bool first_seen_ = false;
    bool overlapped_ = false;
};

// Twelve versions downloaded several at a time, one of which goes wrong: the
// run ends exactly as a one-by-one run would, with the other eleven whole and
// recorded and the bad one neither on disk nor in the store.
TEST(SyncParallel, OneBadVersionAmongGoodOnesFailsAloneWhileTheOthersComplete) {
    const struct {
        const char* name;
        std::function<void(httplib::Response&)> answer;
        std::string error;
    } faults[] = {
        {"refused",
         [](httplib::Response& res) {
             res.status = 503;
             res.set_content(R"({"error": "busy"})", "application/json");
         },
         "busy"},
        {"torn",
         [](httplib::Response& res) {
             res.set_content_provider(100000, "application/octet-stream",
                                      [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                          sink.write("partial", 7);
                                          return false;  // the connection drops mid-body
                                      });
         },
         "Download error: request or response body error"},
    };
    constexpr std::uint64_t bad = 6;
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.name);
        SyncWorld world;
        Concurrency concurrency;
        nlohmann::json versions = nlohmann::json::array();
        for (std::uint64_t id = 1; id <= 12; ++id) {
            versions.push_back(sync_test::stub_version(id, 1, "file-" + std::to_string(id)));
        }
        const StubApi api(
            nlohmann::json::array({sync_test::stub_server(1, "s")}),
            [&](std::uint64_t, std::uint32_t) -> StubApi::Answer {
                return {200, sync_test::stub_page(versions, 1)};
            },
            [&](std::uint64_t version_id, httplib::Response& res) {
                concurrency.enter();
                const bool answered = version_id == bad;
                if (answered) {
                    fault.answer(res);
                }
                concurrency.leave();
                return answered;
            });
        world.configure(api.base_url(), "token");
        // A partial file of an earlier run at the bad version's destination stays.
        const auto bad_path = world.sync_folder / "s/app/2024-05-01/file-6";
        std::filesystem::create_directories(bad_path.parent_path());
        std::ofstream(bad_path) << "earlier";

        const SyncResult result = world.run();
        // "content-N": 9 bytes for N below 10, 10 bytes after.
        EXPECT_EQ(result,
                  (SyncResult{11, 102, 1, "Downloaded 11 file(s) (102 B) \u2014 1 error(s)"}));
        const std::string line = "[sync] Download failed for version 6: " + fault.error;
        EXPECT_EQ(world.log_lines(), std::vector<std::string>{line + "\n"});
        EXPECT_TRUE(concurrency.overlapped()) << "downloads ran one at a time";
        EXPECT_LE(concurrency.most(), 4);

        const auto rows = synced_files(world);
        ASSERT_EQ(rows.size(), 11u);
        for (const SyncedFile& row : rows) {
            EXPECT_NE(row.version_id, 6);
            EXPECT_EQ(sync_test::read_file(row.local_path),
                      "content-" + std::to_string(row.version_id));
        }
        EXPECT_EQ(sync_test::read_file(bad_path), "earlier");
        EXPECT_TRUE(sync_test::staged_parts_below(world.sync_folder).empty());
        LocalDb db = world.db();
        const auto log = list_sync_log(db, 1);
        ASSERT_TRUE(log.has_value() && log->size() == 1);
        EXPECT_EQ(list_run_failures(db, log->front().id), std::vector<std::string>{line});
        EXPECT_FALSE(get_config(db, config_key::last_sync_time).has_value());
    }
}

// A server that lists a version again (on a later page, or for every server)
// while its first download is still in flight: the run waits for its outcome
// and, as a one-by-one run would, does not download it twice. Each page also
// brings a version of its own, as a listing that moves on does.
TEST(SyncParallel, AVersionListedAgainWhileInFlightIsDownloadedOnce) {
    SyncWorld world;
    std::atomic<int> served{0};
    // The download of the version is held until the server lists it again
    // (or 10 s passed, when the run never asks for another page meanwhile).
    std::mutex mutex;
    std::condition_variable listed;
    int listings = 0;  // guarded by mutex
    bool held_until_listed_again = false;
    const auto version = sync_test::stub_version(7, 1, "same");
    const StubApi api(
        nlohmann::json::array({sync_test::stub_server(1, "a"), sync_test::stub_server(2, "b")}),
        [&](std::uint64_t server, std::uint32_t page) -> StubApi::Answer {
            {
                const std::lock_guard lock(mutex);
                ++listings;
            }
            listed.notify_all();
            const std::uint64_t own = 100 * server + page;
            return {200, sync_test::stub_page(
                             nlohmann::json::array(
                                 {version, sync_test::stub_version(own, server,
                                                                   "own-" + std::to_string(own))}),
                             2)};
        },
        [&](std::uint64_t version_id, httplib::Response&) {
            if (version_id == 7) {
                ++served;
                std::unique_lock lock(mutex);
                held_until_listed_again = listed.wait_for(lock, 10s, [&] { return listings > 1; });
            }
            return false;
        });
    world.configure(api.base_url(), "token");

    // "content-7" and four "content-NNN".
    EXPECT_EQ(world.run(), (SyncResult{5, 53, 0, "Downloaded 5 file(s) (53 B) \u2014 0 error(s)"}));
    EXPECT_EQ(served.load(), 1);
    EXPECT_EQ(synced_files(world).size(), 5u);
    const std::lock_guard lock(mutex);
    EXPECT_TRUE(held_until_listed_again) << "the version was never listed again while in flight";
}

// A run killed while some of its downloads are committed, some finished but
// waiting, and some in flight: every file under a final name is whole, every
// row has its whole file, and the next run completes the rest.
TEST(SyncParallel, AKillDuringAParallelRunLeavesNoTornFileAndNoRowWithoutItsFile) {
    SyncWorld world;
    devserver::DataSet data{{make_server(1, "s")}, {}};
    for (std::uint64_t id = 1; id <= 40; ++id) {
        // Small versions complete; the last six stall half-way.
        const std::uint64_t size = id <= 34 ? 3000 + id : 50000;
        data.versions.push_back(
            make_version(id, 1, "app-" + std::to_string(id % 3), "f" + std::to_string(id), size));
    }
    world.start_server(data);
    devserver::Faults faults;
    faults.stall_endpoint = "download";
    faults.stall_seconds = 60;
    faults.stall_after_bytes = 8192;
    world.server->set_faults(faults);

    const pid_t child = spawn_child_run(world);
    ASSERT_GT(child, 0);
    const bool under_way = eventually([&] {
        LocalDb db = world.db();
        return count_synced_files(db) > 0 &&
               !sync_test::staged_parts_below(world.sync_folder).empty();
    });
    kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    ASSERT_TRUE(under_way) << "the child never got that far";

    const auto content_of = [&](const std::string& relative) {
        for (const auto& version : data.versions) {
            if (relative == "s/" + version.app_name + "/2024-05-01/" + version.file_name) {
                return devserver::version_content(version.version_id, version.file_size);
            }
        }
        return std::string("(no such version)");
    };
    for (const std::string& file : sync_test::files_below(world.sync_folder)) {
        if (file.starts_with(staging_folder_name())) {
            continue;  // what the next run sweeps away
        }
        EXPECT_EQ(sync_test::read_file(world.sync_folder / file), content_of(file)) << file;
    }
    const auto rows = synced_files(world);
    EXPECT_FALSE(rows.empty());
    for (const SyncedFile& row : rows) {
        const auto& version = data.versions.at(static_cast<std::size_t>(row.version_id - 1));
        EXPECT_EQ(sync_test::read_file(row.local_path),
                  devserver::version_content(version.version_id, version.file_size))
            << row.local_path;
    }

    world.server->set_faults({});
    SyncCoordinator coordinator(world.env);
    const SyncResult next = coordinator.run();
    EXPECT_EQ(next.errors, 0);
    EXPECT_EQ(next.files_downloaded + static_cast<std::int64_t>(rows.size()), 40);
    EXPECT_EQ(synced_files(world).size(), 40u);
    for (const auto& version : data.versions) {
        EXPECT_EQ(sync_test::read_file(world.sync_folder / "s" / version.app_name / "2024-05-01" /
                                       version.file_name),
                  devserver::version_content(version.version_id, version.file_size));
    }
    EXPECT_TRUE(sync_test::staged_parts_below(world.sync_folder).empty());
}

}  // namespace
}  // namespace zv
