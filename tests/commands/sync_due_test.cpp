// When the page should start a run at once: signed in, not paused, and the
// newest run older than the interval (or none).

#include "commands/sync_due.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "command_harness.h"
#include "store/config.h"
#include "store/records.h"

namespace zv::testing {
namespace {

using std::chrono::minutes;

// Runs is_sync_due over a table of store states. Each case opens a store on its own harness,
// prepares it with the helpers or with set_config, and then asks about the current time plus
// `later`, so that no case has to wait for an interval to pass.
void signed_in(LocalDb& db) {
    ASSERT_TRUE(set_config(db, config_key::server_url, "http://127.0.0.1:1"));
    ASSERT_TRUE(set_config(db, config_key::desktop_token, "token"));
}

// Starts a log entry and leaves it unfinished, so the cases that use it expect a run to count from
// its start.
void run_now(LocalDb& db) {
    auto id = start_sync_log(db);
    ASSERT_TRUE(id) << id.error();
}

TEST(SyncDue, OnlyASignedInAgentWhoseNewestRunIsAnIntervalOldIsDue) {
    struct Case {
        const char* what;
        std::function<void(LocalDb&)> prepare;
        minutes later;  // how long after preparing the question is asked
        bool due;
    };
    const Case cases[] = {
        {"not configured", [](LocalDb&) {}, minutes(0), false},
        {"no sign-in",
         [](LocalDb& db) { ASSERT_TRUE(set_config(db, config_key::server_url, "http://h")); },
         minutes(0), false},
        {"signed in, never ran", signed_in, minutes(0), true},
        {"ran just now",
         [](LocalDb& db) {
             signed_in(db);
             run_now(db);
         },
         minutes(1), false},
        {"ran the default 15 minutes ago",
         [](LocalDb& db) {
             signed_in(db);
             run_now(db);
         },
         minutes(16), true},
        {"an interval of 60, ran 30 minutes ago",
         [](LocalDb& db) {
             signed_in(db);
             // 30 minutes is past the default of 15 but short of 60, so a "no" here shows that the
             // stored interval is the one used.
             ASSERT_TRUE(set_config(db, config_key::interval_minutes, "60"));
             run_now(db);
         },
         minutes(30), false},
        {"paused, never ran",
         [](LocalDb& db) {
             signed_in(db);
             ASSERT_TRUE(set_config(db, config_key::sync_paused, "true"));
         },
         minutes(0), false},
        {"an interval beyond any clock",
         [](LocalDb& db) {
             signed_in(db);
             // This is 2^64 - 1, the largest unsigned 64-bit number. As seconds it would overflow,
             // and a wrapped interval could seem to have passed; even a year later the answer must
             // be no.
             ASSERT_TRUE(set_config(db, config_key::interval_minutes, "18446744073709551615"));
             run_now(db);
         },
         minutes(60 * 24 * 365), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CommandHarness harness;
        LocalDb db = harness.open_store();
        // A failed assertion in here leaves only the helper or lambda, so the question below is
        // still asked.
        c.prepare(db);
        EXPECT_EQ(is_sync_due(db, std::chrono::system_clock::now() + c.later), c.due);
    }
}

}  // namespace
}  // namespace zv::testing
