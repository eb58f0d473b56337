#include "sync/sync_progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "devserver/dev_server.h"
#include "store/local_db.h"
#include "store/records.h"
#include "sync/sync_world.h"

namespace zv {
namespace {

using sync_test::make_server;
using sync_test::make_version;
using sync_test::SyncWorld;

struct Reports {
    std::atomic<bool> inside{false};
    std::atomic<int> overlapping_calls{0};
    std::mutex mutex;
    std::vector<SyncProgress> all;  // guarded by mutex
};

// Records every report, and counts calls made while another was still inside
// the sink (there must be none, whatever threads the run uses).
SyncProgressSink recording_into(Reports& reports) {
    return [&reports](const SyncProgress& progress) {
        if (reports.inside.exchange(true)) {
            ++reports.overlapping_calls;
        }
        {
            const std::lock_guard lock(reports.mutex);
            reports.all.push_back(progress);
        }
        std::this_thread::yield();  // widens the window another call would need
        reports.inside = false;
    };
}

// A bar fed by these reports must only move forward, end full, and end once.
void expect_well_formed(const std::vector<SyncProgress>& reports) {
    ASSERT_FALSE(reports.empty());
    for (std::size_t i = 1; i < reports.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(reports[i].versions_done, reports[i - 1].versions_done);
        EXPECT_GE(reports[i].versions_known, reports[i - 1].versions_known);
        EXPECT_GE(reports[i].bytes_done, reports[i - 1].bytes_done);
        EXPECT_GE(reports[i].bytes_known, reports[i - 1].bytes_known);
        EXPECT_LE(reports[i].versions_done, reports[i].versions_known);
        EXPECT_FALSE(reports[i - 1].finished);
        // Once the listing is complete it stays so and its figures stay put.
        if (reports[i - 1].listing_complete) {
            EXPECT_TRUE(reports[i].listing_complete);
            EXPECT_EQ(reports[i].versions_known, reports[i - 1].versions_known);
            EXPECT_EQ(reports[i].bytes_known, reports[i - 1].bytes_known);
        }
    }
    EXPECT_TRUE(reports.back().finished);
    EXPECT_TRUE(reports.back().listing_complete);
}

TEST(SyncProgressTest, ReportsCountOnlyWhatIsToDownloadAndEndOnce) {
    const struct {
        bool refuse_downloads;
        std::int64_t files;
    } cases[] = {{false, 2}, {true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refuse_downloads ? "downloads refused" : "downloads served");
        SyncWorld world;
        Reports reports;
        world.env.progress = recording_into(reports);
        world.start_server(
            {{make_server(1, "s")},
             {make_version(1, 1, "a", "one", 1000), make_version(2, 1, "a", "two", 2000),
              make_version(3, 1, "a", "three", 3000)}});
        {
            // Already held: neither counted as known nor as done.
            LocalDb db = world.db();
            NewSyncedFile recorded;
            recorded.version_id = 1;
            recorded.server_id = 1;
            recorded.origin = world.origin;
            ASSERT_TRUE(record_synced_file(db, recorded).has_value());
        }
        if (c.refuse_downloads) {
            devserver::Faults faults;
            faults.canned.push_back({"download", 404, R"({"error": "gone"})"});
            world.server->set_faults(faults);
        }

        const SyncResult result = world.run();
        ASSERT_EQ(result.files_downloaded, c.files);
        expect_well_formed(reports.all);
        EXPECT_EQ(reports.all.front().versions_known, 0);
        const SyncProgress& last = reports.all.back();
        EXPECT_EQ(last.versions_known, 2);
        EXPECT_EQ(last.versions_done, 2);  // failed versions are handled too
        EXPECT_EQ(last.bytes_known, 5000);
        EXPECT_EQ(last.bytes_done, result.bytes_downloaded);
        // The two downloads run side by side; either may have started last.
        EXPECT_TRUE(last.current_file == "two" || last.current_file == "three")
            << last.current_file;
    }
}

// Downloads run side by side; the bar still moves per received chunk, not only
// per finished file, and the sink is never entered twice at once.
TEST(SyncProgressTest, BytesGrowWhileDownloadsAreInFlight) {
    SyncWorld world;
    Reports reports;
    world.env.progress = recording_into(reports);
    constexpr std::uint64_t large = std::uint64_t{6} * 1024 * 1024;
    devserver::DataSet data{{make_server(1, "s")}, {make_version(1, 1, "a", "large", large)}};
    for (std::uint64_t id = 2; id <= 9; ++id) {
        data.versions.push_back(make_version(id, 1, "a", "small-" + std::to_string(id), 70000));
    }
    world.start_server(data);

    const SyncResult result = world.run();
    ASSERT_EQ(result.errors, 0);
    EXPECT_EQ(reports.overlapping_calls.load(), 0);
    expect_well_formed(reports.all);
    const bool mid_file = std::any_of(reports.all.begin(), reports.all.end(), [&](const auto& r) {
        return r.versions_done == 0 && r.bytes_done > 0 &&
               r.bytes_done < static_cast<std::int64_t>(large);
    });
    EXPECT_TRUE(mid_file) << "no report while the first bytes were arriving";
    EXPECT_EQ(reports.all.back().bytes_done, result.bytes_downloaded);
    EXPECT_EQ(reports.all.back().versions_done, 9);
}

TEST(SyncProgressTest, RunsThatNeverStartSendNothingAndAFailedListingStillEnds) {
    SyncWorld world;
    Reports reports;
    world.env.progress = recording_into(reports);
    static_cast<void>(world.run());  // not configured
    EXPECT_TRUE(reports.all.empty());

    world.start_server({});
    devserver::Faults faults;
    faults.canned.push_back({"servers", 503, R"({"error": "maintenance"})"});
    world.server->set_faults(faults);
    static_cast<void>(world.run());
    expect_well_formed(reports.all);
    EXPECT_EQ(reports.all.back().versions_known, 0);
}

}  // namespace
}  // namespace zv
