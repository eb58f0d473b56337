// The tray menu's status line: its texts, and how it follows the page's events
// and the store.

#include "main/tray_status_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "store/config.h"
#include "store/local_db.h"
#include "store/records.h"
#include "support/scoped_data_folders.h"

namespace zv {
namespace {

// In each row the members left out keep their defaults, so the rows show what outranks what. A run
// under way hides both a pause and 3 problems, and a pause hides the problems.
TEST(TrayStatusText, SaysWhatIsHappeningMostPressingFirst) {
    struct Case {
        TrayStatus status;
        const char* text = nullptr;
    };
    // Figures appear once listing_complete is set: 29 and 120 then read "29 of 120". The two
    // running rows without it end in an ellipsis instead, and a count of 1 takes the singular
    // "problem".
    const Case cases[] = {
        {{}, "Sync Agent \u2014 Idle"},
        {{.running = true}, "Sync Agent \u2014 Syncing\u2026"},
        {{.running = true, .listing_complete = true, .versions_done = 29, .versions_known = 120},
         "Sync Agent \u2014 Syncing 29 of 120"},
        {{.running = true, .paused = true, .problems = 3}, "Sync Agent \u2014 Syncing\u2026"},
        {{.paused = true, .problems = 3}, "Sync Agent \u2014 Paused"},
        {{.problems = 3}, "Sync Agent \u2014 3 problems"},
        {{.problems = 1}, "Sync Agent \u2014 1 problem"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tray_status_text(c.status), c.text);
    }
}

// Runs every step at once, on the calling thread.
class InlineScheduler final : public LoopScheduler {
  public:
    // Work has finished when this returns, so a test can look at shown_ right after follow() or
    // refresh() with no event loop.
    void run_in_background(std::function<void()> work) override { work(); }
    void run_on_gui(std::function<void()> step) override { step(); }
    // The wait is ignored and the step runs inside the call, so a step that started its own timer
    // again would recurse without end.
    void start_timer(std::chrono::milliseconds /*wait*/, std::function<void()> step) override {
        step();
    }
};

class TrayStatusLineTest : public ::testing::Test {
  protected:
    // Opens the database file that line_ was given the path of. What a test writes here reaches
    // line_ through the file, not through a shared handle.
    LocalDb store() const {
        auto db = LocalDb::open(folders_.db_file().string());
        EXPECT_TRUE(db) << db.error();
        return std::move(*db);
    }
    // Logs a run that has both begun and ended with this many errors. ASSERT_TRUE needs a function
    // returning void, and a failure leaves this helper but not the test calling it.
    void ended_run(std::int64_t errors) const {
        LocalDb db = store();
        auto id = start_sync_log(db);
        ASSERT_TRUE(id);
        ASSERT_TRUE(finish_sync_log(db, *id, 0, 0, errors, "message"));
    }

    testing::ScopedDataFolders folders_;
    InlineScheduler scheduler_;
    std::vector<std::string> shown_;
    // Declared last because it is built from scheduler_ and folders_ and its callback writes to
    // shown_; it is also destroyed before them.
    TrayStatusLine line_{scheduler_, folders_.db_file().string(),
                         [this](const std::string& text) { shown_.push_back(text); }};
};

TEST_F(TrayStatusLineTest, FollowsARunAndThenTellsItsProblemsAndThePause) {
    ended_run(0);
    line_.refresh();
    line_.follow("sync-progress", {{"listing_complete", false},
                                   {"versions_done", 0},
                                   {"versions_known", 7},
                                   {"finished", false}});
    line_.follow("sync-progress", {{"listing_complete", true},
                                   {"versions_done", 3},
                                   {"versions_known", 9},
                                   {"finished", false}});
    // The same figures again change nothing; another event's name neither.
    line_.follow("sync-progress", {{"listing_complete", true},
                                   {"versions_done", 3},
                                   {"versions_known", 9},
                                   {"finished", false}});
    line_.follow("sync-scheduled", {{"next_sync_time", nullptr}});
    // The run ends with 3 errors recorded; its last report says finished.
    ended_run(3);
    // This report carries no error count, so "3 problems" has to come from the store. That is why
    // ended_run(3) goes before it.
    line_.follow("sync-progress", {{"finished", true}});
    {
        LocalDb db = store();
        ASSERT_TRUE(set_config(db, config_key::sync_paused, "true"));
    }
    // The payload is empty, so the pause too is read from the store, where it was just written.
    line_.follow("sync-paused", nlohmann::json::object());
    {
        LocalDb db = store();
        ASSERT_TRUE(set_config(db, config_key::sync_paused, "false"));
    }
    // No event tells of the pause ending; refresh() alone finds it, and the 3 errors still in the
    // log show again.
    line_.refresh();

    // Eight calls give six texts: the repeated figures and sync-scheduled add none.
    EXPECT_EQ(shown_, (std::vector<std::string>{
                          "Sync Agent \u2014 Idle",
                          "Sync Agent \u2014 Syncing\u2026",
                          "Sync Agent \u2014 Syncing 3 of 9",
                          "Sync Agent \u2014 3 problems",
                          "Sync Agent \u2014 Paused",
                          "Sync Agent \u2014 3 problems",
                      }));
}

TEST_F(TrayStatusLineTest, ARunUnderWayIsNotTheNewestEndedOneAndAnUnreadableStoreIsIdle) {
    ended_run(2);
    {
        LocalDb db = store();
        ASSERT_TRUE(start_sync_log(db));  // begun, not ended
    }
    EXPECT_EQ(read_stored_tray_status(folders_.db_file().string()).problems, 2);

    // The plain file takes a folder's name, so no folder can be made there again. The old tree has
    // to go first.
    std::filesystem::remove_all(folders_.data_home());
    std::filesystem::create_directories(folders_.data_home());
    std::ofstream(folders_.data_home() / "ZorvaneBackupManager") << "not a folder";
    const TrayStatus unreadable = read_stored_tray_status(folders_.db_file().string());
    EXPECT_FALSE(unreadable.paused);
    EXPECT_EQ(unreadable.problems, 0);
}

}  // namespace
}  // namespace zv
