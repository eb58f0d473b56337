// What zorvane-invoke leaves on the machine when it is the first to run (a
// systemd timer, a script): the data folder it makes is the user's alone from
// its first moment, and the start-at-login entry it answers is really there,
// starting the desktop program installed beside it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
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

TEST(InvokeOnThisMachine, StartAtLoginWritesTheEntryOfTheDesktopProgramBesideIt) {
    const ScopedDataFolders home;
    // An installation of its own: the tool and the desktop program side by side.
    const fs::path bin = home.root() / "Zorvane Apps" / "bin";
    fs::create_directories(bin);
    const fs::path tool = bin / "zorvane-invoke";
    fs::copy_file(ZV_INVOKE_PATH, tool);
    const fs::path desktop = bin / "zorvane-backup-desktop";
    std::ofstream(desktop) << "#!/bin/sh\n";
    fs::permissions(desktop, fs::perms(0755));
    const fs::path entry =
        home.config_home() / "autostart" / "com.company.zorvane-backup-agent.desktop";

    const ShellRun on =
        run_tool(tool, "set_sync_setting", {{"name", "start_at_login"}, {"value", true}});
    ASSERT_EQ(on.status, 0) << on.output;
    EXPECT_EQ(nlohmann::json::parse(on.output)["start_at_login"], true);
    std::ostringstream text_of;
    text_of << std::ifstream(entry).rdbuf();
    const std::string text = text_of.str();
    EXPECT_NE(text.find("\nExec=\"" + desktop.string() + "\" --minimized\n"), std::string::npos)
        << text;
    EXPECT_EQ(refusal_of("desktop-file-validate", entry.string()), "");

    const ShellRun off =
        run_tool(tool, "set_sync_setting", {{"name", "start_at_login"}, {"value", false}});
    ASSERT_EQ(off.status, 0) << off.output;
    EXPECT_EQ(nlohmann::json::parse(off.output)["start_at_login"], false);
    EXPECT_FALSE(fs::exists(entry));
}

}  // namespace
}  // namespace zv::testing
