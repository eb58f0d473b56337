// The health ping tells an outside monitor after each background run whether
// it was clean, without ever holding up the loop for long, sending the
// sign-in, or turning a monitor's trouble into a failed sync.

#include "sync/health_ping.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "devserver/dev_server.h"
#include "store/config.h"
#include "store/records.h"
#include "store/run_failures.h"
#include "store/settings_table.h"
#include "support/scripted_server.h"
#include "sync/sync_world.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using sync_test::make_server;
using sync_test::make_version;
using sync_test::SyncWorld;
using testing::ScriptedServer;

// For a failed run the table expects "/fail" at the end of the path, ahead of a query or fragment,
// with one trailing slash absorbed: ".../abc/" gives ".../abc/fail", not ".../abc//fail". An
// address without a path gets "/fail" straight after the host, and a clean run leaves the address
// as it was.
TEST(HealthPingTarget, FailedRunsGoToFailBeforeAnyQuery) {
    struct Case {
        const char* url;
        bool failed;
        const char* target;
    };
    const std::vector<Case> cases{
        {"https://hc.example/abc", false, "https://hc.example/abc"},
        {"https://hc.example/abc?k=1", false, "https://hc.example/abc?k=1"},
        {"https://hc.example/abc", true, "https://hc.example/abc/fail"},
        {"https://hc.example/abc/", true, "https://hc.example/abc/fail"},
        {"https://hc.example/abc?k=1", true, "https://hc.example/abc/fail?k=1"},
        {"https://hc.example/abc#top", true, "https://hc.example/abc/fail#top"},
        {"https://hc.example", true, "https://hc.example/fail"},
        {"https://hc.example/", true, "https://hc.example/fail"},
        {"HTTP://hc.example:8080/p", true, "HTTP://hc.example:8080/p/fail"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(health_ping_target(c.url, c.failed), c.target) << c.url << " " << c.failed;
    }
}

TEST(HealthPing, PostsTheRunsMessageWithoutTheSignIn) {
    ScriptedServer monitor;
    monitor.answer(200, "OK", "text/plain");
    const std::string url = monitor.base_url() + "/ping/abc";

    // One scripted answer serves both pings. The two calls differ in the failed flag and in the
    // message, which has to arrive word for word as the body.
    ASSERT_TRUE(send_health_ping(url, false, "Synced 2 file(s) (10 B)", {}));
    ASSERT_TRUE(send_health_ping(url, true, "Sync completed with 1 error(s)", {}));

    const auto received = monitor.received();
    // This stops the test on a wrong count, since the indexing below would otherwise read past the
    // end of the vector.
    ASSERT_EQ(received.size(), 2U);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].target, "/ping/abc");
    EXPECT_EQ(received[0].body, "Synced 2 file(s) (10 B)");
    EXPECT_EQ(received[0].header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(received[1].target, "/ping/abc/fail");
    EXPECT_EQ(received[1].body, "Sync completed with 1 error(s)");
    for (const auto& request : received) {
        EXPECT_EQ(request.header("authorization"), std::nullopt);
    }
}

TEST(HealthPing, AMonitorThatRefusesOrCannotBeReachedIsAFailureWithItsText) {
    ScriptedServer monitor;
    const std::string clean = "Synced 1 file(s) (5 B)";

    monitor.answer(204, "", "text/plain");
    EXPECT_TRUE(send_health_ping(monitor.base_url() + "/p", false, clean, {}));

    monitor.answer(500, "down", "text/plain");
    // The body "down" must not show up in the error. The text is built from the status code and
    // its standard reason phrase, while the code is also kept as a number beside the kind.
    auto refused = send_health_ping(monitor.base_url() + "/p", false, clean, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "Health ping failed: HTTP 500 Internal Server Error");
    EXPECT_EQ(refused.error().kind, FailureKind::http_status);
    EXPECT_EQ(refused.error().http_status, 500);

    // With nothing listening on the port there is no HTTP status to report, so the kind has to be
    // connection and the text names the full address.
    const std::string nobody = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/p";
    auto unreachable = send_health_ping(nobody, false, clean, {});
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().text,
              "Health ping failed: Network error: error sending request for url (" + nobody + ")");
    EXPECT_EQ(unreachable.error().kind, FailureKind::connection);
}

TEST(HealthPing, AMonitorThatNeverAnswersIsLeftAtTheLimit) {
    ScriptedServer monitor;
    // The handler stalls for 60 s against the limit of 1 s passed below, so the error must come
    // from the limit and not from an answer. A timeout reads the same as an unreachable monitor.
    monitor.answer([&monitor](const httplib::Request&, httplib::Response&) { monitor.stall(60s); });
    const std::string url = monitor.base_url() + "/p";
    auto stalled = send_health_ping(url, false, "", {}, 1s);
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().text,
              "Health ping failed: Network error: error sending request for url (" + url + ")");
}

class HealthPingAfterRun : public ::testing::Test {
  protected:
    // The address travels through the settings table of the world's store, not through an
    // argument. An ASSERT in a void helper leaves just the helper, so the test itself would run on
    // after a failed write.
    void set_ping_url(const std::string& url) {
        LocalDb db = world.db();
        ASSERT_TRUE(write_setting(db, setting::health_ping_url, SettingValue{url}));
    }
    // EXPECT is used because ASSERT needs a function that returns void. A failed read is reported
    // and then gives an empty list.
    std::vector<std::string> failure_lines(std::int64_t log_id) {
        LocalDb db = world.db();
        auto lines = list_run_failures(db, log_id);
        EXPECT_TRUE(lines) << lines.error();
        return lines.value_or(std::vector<std::string>{});
    }

    ScriptedServer monitor;
    SyncWorld world;
};

TEST_F(HealthPingAfterRun, AFailedPingIsOneMoreLineOfTheRunNeverAnError) {
    world.start_server(
        {{make_server(1, "s")},
         {make_version(1, 1, "a", "ok.bin", 10), make_version(2, 1, "a", "bad.bin", 10)}});
    devserver::Faults wrong;
    // Version 2 arrives with a wrong hash while version 1 is sound, which gives the run exactly
    // one error and one failure line of its own before the ping is tried.
    wrong.wrong_hash_versions = {2};
    world.server->set_faults(wrong);
    const LoggedSyncResult run = run_sync_logged(world.env);
    ASSERT_EQ(run.result.errors, 1) << run.result.message;
    ASSERT_NE(run.log_id, 0);
    const std::vector<std::string> lines_of_run = failure_lines(run.log_id);
    ASSERT_EQ(lines_of_run.size(), 1U);

    monitor.answer(503, "", "text/plain");
    set_ping_url(monitor.base_url() + "/hc");
    report_run_to_health_ping(world.env, run, true);

    ASSERT_EQ(monitor.received().size(), 1U);
    EXPECT_EQ(monitor.received()[0].target, "/hc/fail");
    const std::string ping_line = "[sync] Health ping failed: HTTP 503 Service Unavailable";
    // The run's own line stays first and the ping's line is appended after it, under the same log
    // id.
    EXPECT_EQ(failure_lines(run.log_id), (std::vector<std::string>{lines_of_run[0], ping_line}));
    EXPECT_EQ(world.log_lines().back(), ping_line + "\n");
    LocalDb db = world.db();
    const auto runs = list_sync_log(db, 1);
    ASSERT_TRUE(runs && runs->size() == 1);
    // The count stays at 1 although two failure lines are now stored, so a failed ping does not
    // change the result of the run.
    EXPECT_EQ(runs->front().errors, 1);
    // Kind other: the banner's hints for a refusal speak of the backup server.
    const auto rows = list_failure_rows(db, run.log_id);
    ASSERT_TRUE(rows && rows->size() == 2);
    EXPECT_EQ(rows->back().kind, FailureKind::other);
}

TEST_F(HealthPingAfterRun, ACleanRunIsReportedAndNothingIsSentWithoutAnAddress) {
    world.start_server({{make_server(1, "s")}, {make_version(1, 1, "a", "ok.bin", 10)}});
    const LoggedSyncResult run = run_sync_logged(world.env);
    ASSERT_EQ(run.result.errors, 0) << run.result.message;
    monitor.answer(200, "OK", "text/plain");

    // No address is stored yet. The monitor already has an answer ready, so a ping sent by mistake
    // would appear in its received list.
    report_run_to_health_ping(world.env, run, false);
    EXPECT_TRUE(monitor.received().empty());

    set_ping_url(monitor.base_url() + "/hc");
    report_run_to_health_ping(world.env, run, false);
    ASSERT_EQ(monitor.received().size(), 1U);
    EXPECT_EQ(monitor.received()[0].target, "/hc");
    EXPECT_EQ(monitor.received()[0].body, run.result.message);
    // A ping that succeeds leaves no trace among the run's failure lines.
    EXPECT_TRUE(failure_lines(run.log_id).empty());
}

}  // namespace
}  // namespace zv
