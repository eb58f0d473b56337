// What zorvane-invoke leaves on the machine when it is the first to run (a
// systemd timer, a script): the data folder it makes is the user's alone from
// its first moment.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/file_modes.h"
#include "support/scoped_data_folders.h"
#include "support/shell_command.h"

namespace zv::testing {
namespace {

namespace fs = std::filesystem;

// Runs `tool` with a command and its arguments; the answer is on standard
// output, an error on standard error (both kept).
ShellRun run_tool(const fs::path& tool, const std::string& name, const nlohmann::json& args) {
    return run_shell(shell_word(tool.string()) + " " + name + " " + shell_word(args.dump()) +
                     " 2>&1");
}

TEST(InvokeOnThisMachine, AFirstSyncMakesTheDataFolderPrivateUnderAnOpenUmask) {
    const ScopedDataFolders home;
    const ScopedUmask umask(0022);
    const ShellRun run = run_tool(ZV_INVOKE_PATH, "trigger_sync", nlohmann::json::object());
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(nlohmann::json::parse(run.output)["files_downloaded"], 0) << "not configured yet";
    // Before, the run made these with the umask's mode (0755) and the store
    // kept what it found.
    EXPECT_EQ(mode_of(home.data_home()), 0700u);
    EXPECT_EQ(mode_of(home.db_file().parent_path()), 0700u);
    EXPECT_EQ(mode_of(home.db_file()), 0600u);
}

}  // namespace
}  // namespace zv::testing
