// Progress reports become `sync-progress` events: at most one a tenth of a
// second, the final report always, each run's first report at once.

#include "shell/sync_progress_events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace zv {
namespace {

using namespace std::chrono_literals;

class RecordingSink final : public EventSink {
  public:
    void emit_event(std::string_view name, nlohmann::ordered_json payload) override {
        EXPECT_EQ(name, "sync-progress");
        payloads.push_back(payload);
    }
    std::vector<nlohmann::ordered_json> payloads;
};

SyncProgress at(std::int64_t versions_done, bool finished = false) {
    SyncProgress p;
    p.versions_done = versions_done;
    p.versions_known = 10;
    p.bytes_done = versions_done * 100;
    p.bytes_known = 1000;
    p.current_file = "db-" + std::to_string(versions_done) + ".sql.gz";
    p.finished = finished;
    return p;
}

TEST(SyncProgressEvents, PayloadHasTheSevenMembersInAlphabeticalOrder) {
    EXPECT_EQ(
        sync_progress_payload(at(3)).dump(),
        R"({"bytes_done":300,"bytes_known":1000,"current_file":"db-3.sql.gz",)"
        R"("finished":false,"listing_complete":false,"versions_done":3,"versions_known":10})");
}

TEST(SyncProgressEvents, ThrottlesToATenthOfASecondAndAlwaysDeliversTheEnd) {
    RecordingSink sink;
    auto now = std::chrono::steady_clock::time_point{};
    SyncProgressEvents events(sink, [&now] { return now; });

    // Reports every 30 ms: delivered at 0, 120 (>= 100 after 0), 240, ...
    for (int i = 0; i < 10; ++i) {
        events.report(at(i));
        now += 30ms;
    }
    // The end comes 30 ms after a delivered report and is delivered anyway.
    events.report(at(10, true));
    std::vector<std::int64_t> delivered;
    delivered.reserve(sink.payloads.size());
    for (const auto& p : sink.payloads) {
        delivered.push_back(p["versions_done"].get<std::int64_t>());
    }
    EXPECT_EQ(delivered, (std::vector<std::int64_t>{0, 4, 8, 10}));
    EXPECT_TRUE(sink.payloads.back()["finished"].get<bool>());

    // The next run's first report is not held back by the previous run.
    events.report(at(0));
    EXPECT_EQ(sink.payloads.size(), 5u);
}

TEST(SyncProgressEvents, TheReportThatCompletesTheListingIsNeverDropped) {
    RecordingSink sink;
    auto now = std::chrono::steady_clock::time_point{};
    SyncProgressEvents events(sink, [&now] { return now; });

    // A fast run: every report within the gap of the first one.
    auto listed = at(5);
    listed.listing_complete = true;
    events.report(at(0));
    events.report(at(4));
    events.report(listed);
    auto later = at(6);
    later.listing_complete = true;
    events.report(later);
    events.report(at(10, true));

    std::vector<std::int64_t> delivered;
    delivered.reserve(sink.payloads.size());
    for (const auto& p : sink.payloads) {
        delivered.push_back(p["versions_done"].get<std::int64_t>());
    }
    EXPECT_EQ(delivered, (std::vector<std::int64_t>{0, 5, 10}));
    EXPECT_TRUE(sink.payloads[1]["listing_complete"].get<bool>());

    // The next run starts again with its listing to come.
    events.report(at(0));
    events.report(listed);
    EXPECT_EQ(sink.payloads.size(), 5u);
}

}  // namespace
}  // namespace zv
