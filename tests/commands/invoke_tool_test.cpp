// zorvane-invoke: prints a success as JSON (exit 0), an error on standard error
// (exit 1), refuses bad usage (exit 2), and uses the redirected data folders.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "command_harness.h"

namespace zv::testing {
namespace {

struct ToolRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

std::string slurp(const std::filesystem::path& path) {
    const std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the built tool with `args`, in this process's (redirected) environment,
// with `input` as its standard input (empty when not given).
ToolRun invoke(const ScopedDataFolders& home, std::vector<std::string> args,
               const std::string& input = "") {
    const std::string program = ZV_INVOKE_PATH;
    const auto in_path = home.root() / "in.txt";
    const auto out_path = home.root() / "out.txt";
    const auto err_path = home.root() / "err.txt";
    std::ofstream(in_path, std::ios::binary) << input;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    ToolRun run;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << program;
        return run;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = slurp(out_path);
    run.err = slurp(err_path);
    return run;
}

TEST(InvokeTool, PrintsAnswersAndErrorsWithTheirExitCodes) {
    const ScopedDataFolders home;

    const ToolRun config = invoke(home, {"get_app_config"});
    EXPECT_EQ(config.exit_code, 0) << config.err;
    const auto parsed = nlohmann::ordered_json::parse(config.out);
    EXPECT_EQ(parsed.begin().key(), "server_url");
    EXPECT_EQ(parsed["interval_minutes"], 15);
    EXPECT_TRUE(std::filesystem::exists(home.db_file())) << "the redirected folders are used";

    const ToolRun refused = invoke(home, {"get_sync_log", "{}"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "invalid args `limit` for command `get_sync_log`: command get_sync_log missing "
              "required key limit\n");

    const ToolRun unknown = invoke(home, {"update_tray_status", "{}"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.err, "Command update_tray_status not found\n");

    const std::vector<std::pair<std::vector<std::string>, std::string>> bad_usages = {
        {{}, ""},
        {{"get_sync_log", "{limit:"}, ""},
        {{"a", "{}", "extra"}, ""},
        {{"get_sync_log", "-"}, "{limit:"},
        {{"get_sync_log", "-"}, ""},
    };
    for (const auto& [bad, input] : bad_usages) {
        const ToolRun usage = invoke(home, bad, input);
        EXPECT_EQ(usage.exit_code, 2);
        EXPECT_FALSE(usage.err.empty());
        EXPECT_EQ(usage.out, "");
    }
}

TEST(InvokeTool, ConnectsAndSyncsAgainstAServer) {
    const ScopedDataFolders home;
    const auto server = start_dev_server();
    const std::string folder = (home.root() / "sync").string();
    const nlohmann::json save = {{"serverUrl", server->base_url()},
                                 {"username", "demo"},
                                 {"password", "demo-password"},
                                 {"syncPath", folder},
                                 {"intervalMinutes", 15}};
    // "-": the arguments, password included, come on standard input rather
    // than on the command line that every local user can read.
    const ToolRun saved = invoke(home, {"save_app_config", "-"}, save.dump());
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    EXPECT_EQ(nlohmann::json::parse(saved.out)["is_authenticated"], true);

    const ToolRun limited = invoke(home, {"get_sync_log", "-"}, R"({"limit": 5})");
    EXPECT_EQ(limited.exit_code, 0) << limited.err;
    EXPECT_EQ(limited.out, "[]\n");

    const ToolRun synced = invoke(home, {"trigger_sync"});
    ASSERT_EQ(synced.exit_code, 0) << synced.err;
    EXPECT_EQ(nlohmann::json::parse(synced.out)["files_downloaded"], 12);

    const ToolRun files = invoke(home, {"get_synced_files", R"({"limit":50,"offset":0})"});
    ASSERT_EQ(files.exit_code, 0) << files.err;
    EXPECT_EQ(nlohmann::json::parse(files.out).size(), 12U);

    const ToolRun wrong =
        invoke(home, {"authenticate", R"({"serverUrl":")" + server->base_url() +
                                          R"(","username":"demo","password":"x"})"});
    EXPECT_EQ(wrong.exit_code, 1);
    EXPECT_FALSE(wrong.err.empty());
}

}  // namespace
}  // namespace zv::testing
