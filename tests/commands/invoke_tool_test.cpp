// zorvane-invoke: prints a success as JSON (exit 0), an error on standard error
// (exit 1), refuses bad usage (exit 2), and uses the redirected data folders.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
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
// with the file `input` as its standard input; with `address_space_kib`, under
// that limit of its address space (ulimit -v), where an allocation beyond it fails.
ToolRun invoke_reading(const ScopedDataFolders& home, std::vector<std::string> args,
                       const std::filesystem::path& input,
                       std::optional<long> address_space_kib = std::nullopt) {
    const std::string program = ZV_INVOKE_PATH;
    const auto out_path = home.root() / "out.txt";
    const auto err_path = home.root() / "err.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> words;
    if (address_space_kib) {
        words = {"/bin/sh", "-c",
                 "ulimit -v " + std::to_string(*address_space_kib) + R"( && exec "$0" "$@")"};
    }
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    ToolRun run;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return run;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = slurp(out_path);
    run.err = slurp(err_path);
    return run;
}

// As invoke_reading, with `input` as the whole of standard input.
ToolRun invoke(const ScopedDataFolders& home, std::vector<std::string> args,
               const std::string& input = "",
               std::optional<long> address_space_kib = std::nullopt) {
    const auto in_path = home.root() / "in.txt";
    std::ofstream(in_path, std::ios::binary) << input;
    return invoke_reading(home, std::move(args), in_path, address_space_kib);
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

// Any input is read within bounded memory: under an address space that a
// real call fits in, arguments that once took hundreds of MiB to read (and
// were then accepted, or ended the tool with an uncaught exception) are
// refused with their text and the usage exit status.
TEST(InvokeTool, RefusesAnyInputWithinBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limit";
#endif
    const ScopedDataFolders home;
    // The tool maps about 40 MiB of libraries before it reads anything (the
    // archive reader brings libxml2 and ICU's data), so 96 MiB leaves a real
    // call the room it had, and is still far below what the old readers took.
    constexpr long limit_kib = 96L * 1024;
    const ToolRun real = invoke(home, {"get_sync_log", R"({"limit":5})"}, "", limit_kib);
    ASSERT_EQ(real.exit_code, 0) << real.err;

    const std::string refused = "zorvane-invoke: cannot read the arguments: ";
    constexpr std::size_t half = std::size_t{4} * 1024 * 1024;
    const std::string nested = std::string(half, '[') + std::string(half, ']');
    const ToolRun deep = invoke(home, {"get_sync_log", "-"}, nested, limit_kib);
    EXPECT_EQ(deep.exit_code, 2);
    EXPECT_EQ(deep.err, refused + "more than 1 MiB of JSON\n");

    // 100 MiB on standard input (a sparse file: no disk is spent on it).
    const auto huge = home.root() / "huge.json";
    std::ofstream(huge).close();
    std::filesystem::resize_file(huge, std::size_t{100} * 1024 * 1024);
    const ToolRun flood = invoke_reading(home, {"get_sync_log", "-"}, huge, limit_kib);
    EXPECT_EQ(flood.exit_code, 2);
    EXPECT_EQ(flood.err, refused + "more than 1 MiB of JSON\n");

    std::string many = "[";
    for (int i = 0; i < 260000; ++i) {
        many += "0,";
    }
    many += "0]";
    const ToolRun wide = invoke(home, {"get_sync_log", "-"}, many, limit_kib);
    EXPECT_EQ(wide.exit_code, 2);
    EXPECT_EQ(wide.err, refused + "JSON holds more than 250000 values\n");

    const std::pair<std::string, std::string> on_the_line[] = {
        {R"({"limit":1e400,"offset":0})", "number `1e400` does not fit in 64 bits"},
        {std::string(65, '[') + std::string(65, ']'), "JSON nested deeper than 64 levels"},
    };
    for (const auto& [args, text] : on_the_line) {
        SCOPED_TRACE(text);
        const ToolRun run = invoke(home, {"get_synced_files", args}, "", limit_kib);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.err, refused + text + "\n");
        EXPECT_EQ(run.out, "");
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
