// The XDG autostart entry: where it goes, what it says (valid for
// desktop-file-validate, with a program path that needs quoting), and its removal.

#include "platform/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/scoped_data_folders.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    const std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// desktop-file-validate's verdict: empty when the entry is valid, else its report.
std::string validate(const fs::path& entry) {
    const std::string command = "desktop-file-validate '" + entry.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return "cannot run desktop-file-validate";
    }
    std::string report;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        report += buffer;
    }
    const int status = ::pclose(pipe);
    return status == 0 ? std::string() : report + " (status " + std::to_string(status) + ")";
}

std::unique_ptr<Autostart> autostart_of(const std::string& executable) {
    return make_xdg_autostart(
        "com.company.zorvane-backup-agent", executable, "Zorvane Backup Manager",
        "Zorvane Backup Manager - Desktop Sync Agent", "com.company.zorvane-backup-agent");
}

TEST(XdgAutostart, WritesAValidEntryThatStartsTheProgramMinimized) {
    struct Case {
        std::string executable;
        std::string exec_line;
    };
    const Case cases[] = {
        {"/usr/bin/zorvane-backup-desktop", "Exec=\"/usr/bin/zorvane-backup-desktop\" --minimized"},
        // A space, a dollar and a backslash in the path: quoted, escaped for
        // Exec, and the backslashes doubled again for the string value.
        {"/opt/My Apps/$x\\y/zorvane", R"(Exec="/opt/My Apps/\\$x\\\\y/zorvane" --minimized)"},
    };
    for (const Case& c : cases) {
        const testing::ScopedDataFolders folders;
        const fs::path entry =
            folders.config_home() / "autostart" / "com.company.zorvane-backup-agent.desktop";
        ASSERT_TRUE(autostart_of(c.executable)->enable());
        const std::string text = read_text(entry);
        EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << text;
        EXPECT_NE(text.find("\n" + c.exec_line + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\nName=Zorvane Backup Manager\n"), std::string::npos) << text;
        EXPECT_EQ(validate(entry), "") << text;
        struct stat info {};
        ASSERT_EQ(::stat(entry.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0644u);
        // Nothing else was left in the folder (the temporary file was renamed).
        EXPECT_EQ(
            std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()),
            1);
    }
}

TEST(XdgAutostart, EnableTwiceKeepsOneEntryAndDisableRemovesIt) {
    const testing::ScopedDataFolders folders;
    const auto autostart = autostart_of("/usr/bin/zorvane-backup-desktop");
    const fs::path entry =
        folders.config_home() / "autostart" / "com.company.zorvane-backup-agent.desktop";
    ASSERT_TRUE(autostart->enable());
    ASSERT_TRUE(autostart->enable());
    EXPECT_TRUE(fs::exists(entry));
    ASSERT_TRUE(autostart->disable());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_TRUE(autostart->disable()) << "no entry is a success";
}

TEST(XdgAutostart, WithoutXdgConfigHomeTheEntryGoesUnderDotConfig) {
    testing::ScopedDataFolders folders;
    for (const std::optional<std::string>& config_home :
         {std::optional<std::string>(), std::optional<std::string>("relative/config")}) {
        folders.set_env("XDG_CONFIG_HOME", config_home);
        ASSERT_TRUE(autostart_of("/usr/bin/zorvane-backup-desktop")->enable());
        const fs::path entry =
            folders.home() / ".config" / "autostart" / "com.company.zorvane-backup-agent.desktop";
        EXPECT_TRUE(fs::exists(entry));
        ASSERT_TRUE(autostart_of("/usr/bin/zorvane-backup-desktop")->disable());
        EXPECT_FALSE(fs::exists(entry));
    }
}

TEST(XdgAutostart, AFolderThatCannotBeMadeIsReportedAndNothingIsWritten) {
    const testing::ScopedDataFolders folders;
    fs::create_directories(folders.config_home());
    std::ofstream(folders.config_home() / "autostart") << "a file where the folder should be";
    const auto written = autostart_of("/usr/bin/zorvane-backup-desktop")->enable();
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().starts_with("Cannot write the autostart entry: "))
        << written.error();
}

}  // namespace
}  // namespace zv
