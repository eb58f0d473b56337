// Which names are served, which answer inline and which on the executor, and
// the thread pool that runs the tasks.

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "command_harness.h"

namespace zv::testing {
namespace {

// Keeps posted tasks until the test runs them.
class QueuedExecutor final : public Executor {
  public:
    void post(std::function<void()> task) override { tasks.push_back(std::move(task)); }
    std::deque<std::function<void()>> tasks;
};

struct Calls {
    std::vector<CommandAnswer> answers;
    Responder responder() {
        return [this](CommandAnswer a) { answers.push_back(std::move(a)); };
    }
};

class DispatcherSplit : public ::testing::Test {
  protected:
    ScopedDataFolders home;
    FakeFolderOpener opener;
    QueuedExecutor executor;
    SyncCoordinator sync{system_sync_environment()};
    Dispatcher dispatcher{CommandServices{.folders = system_known_folders(),
                                          .sync = sync,
                                          .folder_opener = opener,
                                          .executor = executor,
                                          .http = {}}};
};

TEST_F(DispatcherSplit, UnknownNamesAreNotServedAndNothingRuns) {
    for (const char* name :
         {"update_tray_status", "Get_App_Config", "get_app_config ", " get_app_config", ""}) {
        SCOPED_TRACE(name);
        Calls calls;
        EXPECT_FALSE(dispatcher.handle(CommandCall{.name = name, .respond = calls.responder()}));
        EXPECT_TRUE(calls.answers.empty());
    }
    // A name with an embedded NUL is not a prefix match.
    Calls calls;
    EXPECT_FALSE(dispatcher.handle(
        CommandCall{.name = std::string("get_app_config\0x", 16), .respond = calls.responder()}));
    EXPECT_TRUE(executor.tasks.empty());
    EXPECT_FALSE(std::filesystem::exists(home.db_file()));
}

TEST_F(DispatcherSplit, InlineCommandsAnswerBeforeReturningTasksOnlyFromTheExecutor) {
    // The commands that only read the local store; everything else may wait on
    // the network, a run or another program and must not hold up the caller.
    const std::set<std::string_view> inline_names = {
        "get_app_config",    "get_synced_files",  "get_sync_log",     "get_sync_failures",
        "get_sync_problems", "get_sync_status",   "get_disk_usage",   "find_synced_files",
        "get_local_servers", "get_sync_settings", "get_failed_files", "stop_sync"};
    std::set<std::string_view> served;
    for (const ServedCommand& command : served_commands()) {
        const std::string name{command.name};
        SCOPED_TRACE(name);
        served.insert(command.name);
        const bool expected_inline = inline_names.contains(command.name);
        EXPECT_EQ(command.runs_inline, expected_inline);
        Calls calls;
        // Arguments that refuse at decoding where there are any, so no task
        // reaches the network; the split is the same either way.
        ASSERT_TRUE(dispatcher.handle(
            CommandCall{.name = name, .args = {{"limit", "x"}}, .respond = calls.responder()}));
        if (expected_inline) {
            EXPECT_EQ(calls.answers.size(), 1U);
            EXPECT_TRUE(executor.tasks.empty());
        } else {
            EXPECT_TRUE(calls.answers.empty());
            ASSERT_EQ(executor.tasks.size(), 1U);
            auto task = std::move(executor.tasks.front());
            executor.tasks.pop_front();
            task();
            EXPECT_EQ(calls.answers.size(), 1U);
        }
    }
    for (const std::string_view name : inline_names) {
        EXPECT_TRUE(served.contains(name)) << name;
    }
}

TEST(ThreadPoolExecutor, DestructionFinishesQueuedTasksAndTheirFollowUps) {
    std::atomic<int> done{0};
    {
        auto pool = make_thread_pool_executor(3);
        Executor& executor = *pool;
        for (int i = 0; i < 200; ++i) {
            executor.post([&done, &executor] {
                ++done;
                executor.post([&done] { ++done; });
            });
        }
    }
    EXPECT_EQ(done.load(), 400);
}

TEST(ThreadPoolExecutor, RunsTasksOffTheCallersThread) {
    const auto caller = std::this_thread::get_id();
    std::promise<std::thread::id> ran_on;
    {
        auto pool = make_thread_pool_executor(0);  // still one worker
        pool->post([&] { ran_on.set_value(std::this_thread::get_id()); });
    }
    EXPECT_NE(ran_on.get_future().get(), caller);
}

}  // namespace
}  // namespace zv::testing
