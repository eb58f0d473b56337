// The background sync loop's passes, driven step by step through a scheduler
// of the test's own, with a real coordinator and store in a temporary folder.

#include "main/sync_loop.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "devserver/dev_server.h"
#include "main/sync_loop_steps.h"
#include "store/config.h"
#include "store/local_db.h"
#include "support/scoped_data_folders.h"
#include "support/scripted_server.h"
#include "support/utc_text.h"

namespace zv {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;

// Runs nothing by itself: the test says when background work, GUI steps and
// the timer go, and sees which thread each step was meant for.
class StepScheduler final : public LoopScheduler {
  public:
    void run_in_background(std::function<void()> work) override {
        queue_.emplace_back(false, std::move(work));
    }
    void run_on_gui(std::function<void()> step) override {
        queue_.emplace_back(true, std::move(step));
    }
    // A timer started while another is pending stands beside it (as the real
    // ones do): fire() ends them all, oldest first.
    void start_timer(milliseconds wait, std::function<void()> step) override {
        waits.push_back(wait);
        timers_.push_back(std::move(step));
    }

    // Runs queued work until the loop waits on its timer.
    void settle() {
        while (!queue_.empty()) {
            auto [gui, step] = std::move(queue_.front());
            queue_.pop_front();
            on_gui = gui;
            step();
        }
    }
    // The end of every pending timer, then everything up to the next wait.
    void fire() {
        end_timers();
        settle();
    }
    // The end of every pending timer, oldest first; what they start stays queued.
    void end_timers() {
        ASSERT_FALSE(timers_.empty());
        auto steps = std::move(timers_);
        timers_.clear();
        for (auto& step : steps) {
            on_gui = true;
            step();
        }
    }

    std::vector<milliseconds> waits;
    bool on_gui = true;

  private:
    std::deque<std::pair<bool, std::function<void()>>> queue_;
    std::vector<std::function<void()>> timers_;
};

struct RecordedEvent {
    std::string name;
    std::string payload;
};

class RecordingSink final : public EventSink {
  public:
    explicit RecordingSink(const StepScheduler& scheduler) : scheduler_(scheduler) {}
    void emit_event(std::string_view name, nlohmann::ordered_json payload) override {
        EXPECT_TRUE(scheduler_.on_gui);
        events.push_back({std::string(name), payload.dump()});
    }
    // The events of one name, in order.
    [[nodiscard]] std::vector<RecordedEvent> named(std::string_view name) const {
        std::vector<RecordedEvent> found;
        for (const RecordedEvent& event : events) {
            if (event.name == name) {
                found.push_back(event);
            }
        }
        return found;
    }
    std::vector<RecordedEvent> events;

  private:
    const StepScheduler& scheduler_;
};

class SyncLoopTest : public ::testing::Test {
  protected:
    SyncLoopTest()
        : coordinator_(SyncEnvironment{
              .db_path = folders_.db_file().string(),
              .default_sync_path = (folders_.root() / "sync").string(),
              .http = {},
              .log = [](std::string_view) {},
              .progress = {},
              .recorded = {},
          }),
          events_(scheduler_),
          loop_(
              scheduler_, coordinator_,
              [this](const std::string& text) {
                  EXPECT_TRUE(scheduler_.on_gui);
                  tooltips_.push_back(text);
              },
              events_,
              [this](const std::string& title, const std::string& body) {
                  EXPECT_TRUE(scheduler_.on_gui);
                  notices_.push_back(HealthNotice{title, body});
              }) {}

    void set_key(std::string_view key, const std::string& value) {
        auto db = LocalDb::open(folders_.db_file().string());
        ASSERT_TRUE(db) << db.error();
        ASSERT_TRUE(set_config(*db, key, value));
    }
    std::optional<std::string> key(std::string_view name) {
        auto db = LocalDb::open(folders_.db_file().string());
        return db ? get_config(*db, name) : std::nullopt;
    }

    // A reference server holding `data` for the test's length, and a sign-in
    // it accepts (not stored: each test says when the loop may use it).
    struct SignIn {
        std::string server_url;
        std::string token;
    };
    SignIn start_server(devserver::DataSet data = {}) {
        devserver::Config config;
        config.data = std::move(data);
        auto started = devserver::DevServer::start(std::move(config));
        if (!started) {
            throw std::runtime_error(started.error());
        }
        server_ = std::move(*started);
        auto login =
            ApiClient::new_client(server_->base_url()).login("demo", "demo-password", "test");
        if (!login) {
            throw std::runtime_error(login.error());
        }
        return SignIn{server_->base_url(), login->token};
    }

    // One server "s" with one version of application "a", dump.sql of `size`
    // bytes made at `created_at`.
    static devserver::DataSet one_version(std::uint64_t size, std::string created_at) {
        devserver::ServerRecord machine;
        machine.id = 1;
        machine.name = "s";
        machine.hostname = "host-1";
        devserver::VersionRecord version;
        version.version_id = 1;
        version.backup_id = 1;
        version.server_id = 1;
        version.app_name = "a";
        version.file_name = "dump.sql";
        version.file_size = size;
        version.created_at = std::move(created_at);
        return {{machine}, {version}};
    }

    testing::ScopedDataFolders folders_;
    std::unique_ptr<devserver::DevServer> server_;
    StepScheduler scheduler_;
    SyncCoordinator coordinator_;
    RecordingSink events_;
    std::vector<std::string> tooltips_;
    std::vector<HealthNotice> notices_;
    SyncLoop loop_;
};

constexpr const char* not_configured =
    "Not configured \xE2\x80\x94 open Settings to connect to the server.";

TEST_F(SyncLoopTest, FirstRunComesOneFullWaitAfterStartAndIsPublished) {
    loop_.start();
    scheduler_.settle();
    // Absent interval: 15 minutes, and nothing has run yet.
    ASSERT_EQ(scheduler_.waits, (std::vector<milliseconds>{minutes(15)}));
    EXPECT_TRUE(events_.named("sync-completed").empty());
    EXPECT_EQ(key(config_key::last_sync_message), std::nullopt);

    scheduler_.fire();
    // Stored, shown, emitted (payload members in alphabetical order), and the
    // next wait started.
    EXPECT_EQ(key(config_key::last_sync_message), not_configured);
    EXPECT_EQ(tooltips_, (std::vector<std::string>{not_configured}));
    const auto completed = events_.named("sync-completed");
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].payload,
              std::string(R"({"bytes_downloaded":0,"errors":0,"files_downloaded":0,"message":")") +
                  not_configured + "\"}");
    EXPECT_EQ(scheduler_.waits.size(), 2u);
}

TEST_F(SyncLoopTest, ReadsTheIntervalBeforeEveryWaitWithAOneSecondFloor) {
    struct Case {
        const char* stored;
        milliseconds wait;
    };
    const Case cases[] = {
        {"1", minutes(1)},
        {"30", minutes(30)},
        {"+2", minutes(2)},
        {"0", std::chrono::seconds(1)},
        {"-5", minutes(15)},
        {"5.0", minutes(15)},
        {"abc", minutes(15)},
        {"18446744073709551616", minutes(15)},  // beyond 64 bits
        {"18446744073709551615", milliseconds::max()},
    };
    set_key(config_key::interval_minutes, cases[0].stored);
    loop_.start();
    scheduler_.settle();
    for (std::size_t i = 1; i < std::size(cases); ++i) {
        // A new value set during a wait takes effect from the next wait.
        set_key(config_key::interval_minutes, cases[i].stored);
        scheduler_.fire();
    }
    ASSERT_EQ(scheduler_.waits.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(scheduler_.waits[i], cases[i].wait) << cases[i].stored;
    }
    EXPECT_EQ(events_.named("sync-completed").size(), std::size(cases) - 1);
}

TEST_F(SyncLoopTest, AnUnusableStoreWaitsFifteenMinutesAndStillPublishes) {
    // A file where the store's folder should be: nothing can be opened or stored.
    std::filesystem::create_directories(folders_.data_home());
    std::ofstream(folders_.data_home() / "ZorvaneBackupManager") << "not a folder";
    loop_.start();
    scheduler_.settle();
    scheduler_.fire();
    EXPECT_EQ(scheduler_.waits, (std::vector<milliseconds>{minutes(15), minutes(15)}));
    ASSERT_EQ(tooltips_.size(), 1u);
    EXPECT_TRUE(tooltips_[0].starts_with("Cannot open local DB: ")) << tooltips_[0];
    ASSERT_EQ(events_.named("sync-completed").size(), 1u);
}

TEST_F(SyncLoopTest, ANewIntervalRestartsTheWaitAtOnceButNeverARunningPass) {
    set_key(config_key::interval_minutes, "30");
    loop_.start();
    scheduler_.settle();
    ASSERT_EQ(scheduler_.waits, (std::vector<milliseconds>{minutes(30)}));
    const auto first_due = key(config_key::next_sync_time);
    ASSERT_TRUE(first_due.has_value());

    // Saved during the wait: a new wait of the new length begins now, and the
    // old one, when its timer ends, starts nothing.
    set_key(config_key::interval_minutes, "5");
    loop_.interval_changed();
    scheduler_.settle();
    ASSERT_EQ(scheduler_.waits, (std::vector<milliseconds>{minutes(30), minutes(5)}));
    const auto second_due = key(config_key::next_sync_time);
    ASSERT_TRUE(second_due.has_value());
    EXPECT_LT(*second_due, *first_due);
    auto scheduled = events_.named("sync-scheduled");
    ASSERT_EQ(scheduled.size(), 2u);
    EXPECT_EQ(scheduled[1].payload, R"({"next_sync_time":")" + *second_due + R"("})");

    // Both timers end: one run. A save while it runs changes nothing; the wait
    // after it has the newest value.
    scheduler_.end_timers();
    set_key(config_key::interval_minutes, "7");
    loop_.interval_changed();
    scheduler_.settle();
    EXPECT_EQ(events_.named("sync-completed").size(), 1u);
    EXPECT_EQ(scheduler_.waits, (std::vector<milliseconds>{minutes(30), minutes(5), minutes(7)}));
    scheduled = events_.named("sync-scheduled");
    ASSERT_EQ(scheduled.size(), 4u);
    EXPECT_EQ(scheduled[2].payload, R"({"next_sync_time":null})");
}

TEST_F(SyncLoopTest, NotifiesOnceWhenRunsStartFailingAndOnceWhenTheyRecover) {
    // A server with nothing to list, and a sign-in to it: a run succeeds.
    const SignIn sign_in = start_server();

    // Port 1 refuses at once: every run fails to list the servers.
    const auto break_server = [this] {
        set_key(config_key::server_url, "http://127.0.0.1:1");
        set_key(config_key::desktop_token, "token");
    };
    const auto mend_server = [&] {
        set_key(config_key::server_url, sign_in.server_url);
        set_key(config_key::desktop_token, sign_in.token);
    };
    // Without a sign-in a run ends at once without errors, having synced nothing.
    const auto sign_out = [this] {
        auto db = LocalDb::open(folders_.db_file().string());
        ASSERT_TRUE(db);
        ASSERT_TRUE(delete_config(*db, config_key::desktop_token));
    };
    struct Pass {
        std::function<void()> before;
        std::optional<std::string_view> title;  // the notice of this run, if any
    };
    const Pass passes[] = {
        {sign_out, std::nullopt},  // never configured: nothing to tell
        {break_server, failing_notice_title},
        {nullptr, std::nullopt},  // still failing: no second notice
        {mend_server, recovered_notice_title},
        {nullptr, std::nullopt},
        {[&] {
             set_key(config_key::notify_sync_changes, "false");
             break_server();
         },
         std::nullopt},
        {[&] {
             set_key(config_key::notify_sync_changes, "true");
             mend_server();
         },
         recovered_notice_title},
        // Failing, then signed out: never "works again" for a run that synced nothing.
        {break_server, failing_notice_title},
        {sign_out, sign_in_notice_title},
        {nullptr, std::nullopt},
        {mend_server, std::nullopt},  // signed in again: a clean run after a sign-in is no news
        {sign_out, std::nullopt},     // the user disconnected a working agent
    };
    loop_.start();
    scheduler_.settle();
    for (std::size_t i = 0; i < std::size(passes); ++i) {
        SCOPED_TRACE(i);
        if (passes[i].before) {
            passes[i].before();
        }
        const std::size_t before = notices_.size();
        scheduler_.fire();
        if (!passes[i].title) {
            EXPECT_EQ(notices_.size(), before);
            continue;
        }
        ASSERT_EQ(notices_.size(), before + 1);
        EXPECT_EQ(notices_.back().title, *passes[i].title);
        EXPECT_EQ(notices_.back().body, tooltips_.back());
    }
    EXPECT_TRUE(notices_[0].body.starts_with("Failed to fetch servers: ")) << notices_[0].body;
    EXPECT_EQ(notices_[4].body, "Not authenticated \xE2\x80\x94 open Settings to log in.");
}

// Versions left for the space kept free are told once when that begins, in
// place of the failing notice; a clean run then says that syncing works again.
TEST_F(SyncLoopTest, TellsOnceWhenVersionsBeginToWaitForDiskSpace) {
    // Made now: a feed on time has nothing to tell beside the run's own news.
    const SignIn sign_in =
        start_server(one_version(1024, testing::utc_text(std::chrono::floor<std::chrono::seconds>(
                                           std::chrono::system_clock::now()))));
    set_key(config_key::server_url, sign_in.server_url);
    set_key(config_key::desktop_token, sign_in.token);
    // More than any disk holds: every version waits for space.
    const auto reserve_everything = [this] { set_key(config_key::min_free_mib, "4294967295"); };
    struct Pass {
        std::function<void()> before;
        std::optional<std::string_view> title;
    };
    const Pass passes[] = {
        {reserve_everything, disk_space_notice_title},
        {nullptr, std::nullopt},  // still short: told once
        {[this] { set_key(config_key::min_free_mib, "0"); }, recovered_notice_title},
    };
    loop_.start();
    scheduler_.settle();
    for (std::size_t i = 0; i < std::size(passes); ++i) {
        SCOPED_TRACE(i);
        if (passes[i].before) {
            passes[i].before();
        }
        const std::size_t before = notices_.size();
        scheduler_.fire();
        if (!passes[i].title) {
            EXPECT_EQ(notices_.size(), before);
            continue;
        }
        ASSERT_EQ(notices_.size(), before + 1);
        EXPECT_EQ(notices_.back().title, *passes[i].title);
    }
    ASSERT_FALSE(notices_.empty());
    EXPECT_TRUE(notices_[0].body.starts_with("Not enough disk space: dump.sql needs 1.0 KB, "))
        << notices_[0].body;
}

// A feed whose newest backup is overdue is told after the clean run that
// found it so, once; a failing run says nothing of the feeds.
TEST_F(SyncLoopTest, TellsOnceAfterACleanRunThatABackupIsLate) {
    const SignIn sign_in = start_server(one_version(16, "2024-05-01T10:00:00Z"));
    set_key(config_key::server_url, sign_in.server_url);
    set_key(config_key::desktop_token, sign_in.token);
    loop_.start();
    scheduler_.settle();
    scheduler_.fire();
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0], (HealthNotice{"A backup is late", "s \u2014 a"}));
    scheduler_.fire();
    EXPECT_EQ(notices_.size(), 1u) << "told once";
}

TEST(DiskSpaceNotice, IsToldOnlyWhenAShortageBegins) {
    EXPECT_EQ(disk_space_notice(false, std::nullopt), std::nullopt);
    EXPECT_EQ(disk_space_notice(true, std::nullopt), std::nullopt);
    EXPECT_EQ(disk_space_notice(true, "Not enough disk space: x"), std::nullopt);
    EXPECT_EQ(disk_space_notice(false, "Not enough disk space: x"),
              (HealthNotice{std::string(disk_space_notice_title), "Not enough disk space: x"}));
}

TEST(HealthNotice, OnlyAChangeOfHealthIsToldAndASignedOutAgentNeverRecovers) {
    using enum RunHealth;
    struct Case {
        RunHealth last = RunHealth::clean;
        RunHealth now = RunHealth::clean;
        std::optional<std::string_view> title;
    };
    const Case cases[] = {
        {clean, clean, std::nullopt},
        {clean, failing, failing_notice_title},
        {failing, failing, std::nullopt},
        {failing, clean, recovered_notice_title},
        {failing, signed_out, sign_in_notice_title},
        {clean, signed_out, std::nullopt},
        {signed_out, signed_out, std::nullopt},
        {signed_out, clean, std::nullopt},
        {signed_out, failing, failing_notice_title},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.last) * 10 + static_cast<int>(c.now));
        const auto notice = health_notice(c.last, c.now, "summary");
        ASSERT_EQ(notice.has_value(), c.title.has_value());
        if (notice) {
            EXPECT_EQ(*notice, (HealthNotice{std::string(*c.title), "summary"}));
        }
    }
    EXPECT_EQ(run_health(SyncResult{0, 0, 2, ""}, false), failing);
    EXPECT_EQ(run_health(SyncResult{0, 0, 0, ""}, false), signed_out);
    EXPECT_EQ(run_health(SyncResult{0, 0, 0, ""}, true), clean);
}

TEST_F(SyncLoopTest, WhilePausedAPassMakesNoRunAndSaysSoAndResumingRunsAgain) {
    set_key(config_key::sync_paused, "true");
    loop_.start();
    scheduler_.settle();
    scheduler_.fire();
    scheduler_.fire();
    // No run: nothing stored; the tooltip and an event of its own say why; the waits go on.
    EXPECT_EQ(key(config_key::last_sync_message), std::nullopt);
    // (Each wait is also announced as sync-scheduled; those are not what this is about.)
    ASSERT_EQ(events_.named("sync-paused").size(), 2u);
    EXPECT_EQ(events_.named("sync-paused")[1].payload, "{}");
    EXPECT_TRUE(events_.named("sync-completed").empty());
    EXPECT_EQ(tooltips_, (std::vector<std::string>{"Syncing is paused", "Syncing is paused"}));
    EXPECT_EQ(scheduler_.waits.size(), 3u);

    // Anything but "true" runs (a damaged value never stops syncing silently).
    set_key(config_key::sync_paused, "yes");
    scheduler_.fire();
    EXPECT_EQ(key(config_key::last_sync_message), not_configured);
    ASSERT_EQ(events_.named("sync-completed").size(), 1u);
    EXPECT_EQ(events_.named("sync-paused").size(), 2u);
    EXPECT_EQ(tooltips_.back(), not_configured);
}

// The monitor hears of every pass that ran: a clean one at its address, one
// that failed or found no sign-in (nothing was synced) at "/fail"; a paused
// pass is not a run and sends nothing.
TEST_F(SyncLoopTest, EachRunThatHappenedIsReportedToTheHealthMonitor) {
    const SignIn sign_in = start_server();
    testing::ScriptedServer monitor;
    monitor.answer(200, "OK", "text/plain");
    set_key(config_key::health_ping_url, monitor.base_url() + "/hc");

    loop_.start();
    scheduler_.settle();
    scheduler_.fire();  // not configured
    set_key(config_key::server_url, sign_in.server_url);
    set_key(config_key::desktop_token, sign_in.token);
    scheduler_.fire();  // clean
    set_key(config_key::sync_paused, "true");
    scheduler_.fire();  // paused: no run
    set_key(config_key::sync_paused, "false");
    set_key(config_key::server_url, "http://127.0.0.1:1");
    scheduler_.fire();  // the listing fails

    std::vector<std::string> targets;
    for (const auto& request : monitor.received()) {
        targets.push_back(request.target);
    }
    EXPECT_EQ(targets, (std::vector<std::string>{"/hc/fail", "/hc", "/hc/fail"}));
    EXPECT_EQ(monitor.received().front().body, not_configured);
}

TEST_F(SyncLoopTest, TheTooltipFollowsPauseAndResumeAtOnce) {
    set_key(config_key::last_sync_message, "Downloaded 2 file(s) (3 KB) \xE2\x80\x94 0 error(s)");
    loop_.refresh_tooltip(/*only_when_paused=*/true);
    scheduler_.settle();
    EXPECT_TRUE(tooltips_.empty()) << "at start, only a paused loop changes the tooltip";

    set_key(config_key::sync_paused, "true");
    loop_.refresh_tooltip(/*only_when_paused=*/true);
    scheduler_.settle();
    set_key(config_key::sync_paused, "false");
    loop_.refresh_tooltip();
    scheduler_.settle();
    EXPECT_EQ(tooltips_,
              (std::vector<std::string>{"Syncing is paused",
                                        "Downloaded 2 file(s) (3 KB) \xE2\x80\x94 0 error(s)"}));
}

TEST(LoopWait, IsTheIntervalInMillisecondsAtLeastOneSecond) {
    EXPECT_EQ(loop_wait(0), milliseconds(1000));
    EXPECT_EQ(loop_wait(1), milliseconds(60'000));
    EXPECT_EQ(loop_wait(15), milliseconds(900'000));
    EXPECT_EQ(loop_wait(std::numeric_limits<std::uint64_t>::max()), milliseconds::max());
}

TEST(TrayTooltipText, KeepsUpTo128BytesElseCutsTo127AtAWholeCharacter) {
    const std::string e_acute = "\xC3\xA9";   // 2 bytes
    const std::string euro = "\xE2\x82\xAC";  // 3 bytes
    const std::string ellipsis = "\xE2\x80\xA6";
    struct Case {
        std::string message;
        std::string tooltip;
    };
    const Case cases[] = {
        {"", ""},
        {std::string(128, 'a'), std::string(128, 'a')},
        {std::string(129, 'a'), std::string(127, 'a') + ellipsis},
        {std::string(200, 'b'), std::string(127, 'b') + ellipsis},
        // A 2-byte character on bytes 126-127: it would be cut in half, so it goes.
        {std::string(126, 'c') + e_acute + std::string(72, 'c'), std::string(126, 'c') + ellipsis},
        // A 2-byte character on bytes 125-126 ends exactly at 127: it stays.
        {std::string(125, 'd') + e_acute + std::string(73, 'd'),
         std::string(125, 'd') + e_acute + ellipsis},
        // A 3-byte character on bytes 125-127.
        {std::string(125, 'f') + euro + std::string(72, 'f'), std::string(125, 'f') + ellipsis},
        // Multi-byte text of at most 128 bytes is kept whole.
        {std::string(126, 'g') + e_acute, std::string(126, 'g') + e_acute},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tray_tooltip_text(c.message), c.tooltip) << c.message.size();
    }
}

}  // namespace
}  // namespace zv
