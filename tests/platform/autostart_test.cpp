// The XDG autostart entry: where it goes, what it says (valid for
// desktop-file-validate, and started by a desktop session's launcher as the
// very program it names, whatever that program's path holds), and its removal.

#include "platform/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/eventually.h"
#include "support/scoped_data_folders.h"
#include "support/shell_command.h"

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
    return testing::refusal_of("desktop-file-validate", entry.string());
}

std::unique_ptr<Autostart> autostart_of(const std::string& executable) {
    return make_xdg_autostart(
        "com.company.zorvane-backup-agent", executable, "Zorvane Backup Manager",
        "Zorvane Backup Manager - Desktop Sync Agent", "com.company.zorvane-backup-agent");
}

fs::path entry_in(const testing::ScopedDataFolders& folders) {
    return folders.config_home() / "autostart" / "com.company.zorvane-backup-agent.desktop";
}

// A stand-in for the program at `path`: it writes the path it was started
// under and its arguments, one a line, to `record` (whole, by a rename).
void plant_program(const fs::path& path, const fs::path& record) {
    fs::create_directories(path.parent_path());
    const std::string part = testing::shell_word(record.string() + ".part");
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > " << part << " && mv " << part
                        << " " << testing::shell_word(record.string()) << "\n";
    fs::permissions(path, fs::perms(0755));
}

// Starts the entry as a desktop session does (GLib's launcher, which reads
// the key file and the Exec line by the rules and runs the program itself);
// gives gio's report when it fails.
std::string launch(const fs::path& entry) {
    return testing::refusal_of("gio launch", entry.string());
}

TEST(XdgAutostart, WritesAValidEntryThatStartsTheProgramMinimized) {
    const testing::ScopedDataFolders folders;
    ASSERT_TRUE(autostart_of("/usr/bin/zorvane-backup-desktop")->enable());
    const std::string text = read_text(entry_in(folders));
    EXPECT_EQ(text,
              "[Desktop Entry]\nType=Application\nName=Zorvane Backup Manager\n"
              "Comment=Zorvane Backup Manager - Desktop Sync Agent\n"
              "Exec=\"/usr/bin/zorvane-backup-desktop\" --minimized\n"
              "Icon=com.company.zorvane-backup-agent\nTerminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(validate(entry_in(folders)), "");
    struct stat info {};
    ASSERT_EQ(::stat(entry_in(folders).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // Nothing else was left in the folder (the temporary file was renamed).
    EXPECT_EQ(std::distance(fs::directory_iterator(entry_in(folders).parent_path()),
                            fs::directory_iterator()),
              1);
}

// Whatever the program's path holds, the entry is valid and a desktop session
// starts exactly that program with --minimized, or nothing is written and the
// refusal says why.
TEST(XdgAutostart, OddProgramPathsStartThatProgramOrAreRefused) {
    struct Case {
        std::string folder;                  // below the temporary root; the program is {folder}/zv
        std::optional<std::string> refusal;  // {path} stands for the program's path
    };
    const std::string control =
        "the program's path holds a line break or another control character, which a desktop "
        "entry cannot hold";
    const Case cases[] = {
        {"plain", std::nullopt},
        {"with  two spaces", std::nullopt},
        {"double\"quote", std::nullopt},
        {"single'quote", std::nullopt},
        {R"(back\slash\\twice)", std::nullopt},
        {"dollar$HOME${x}", std::nullopt},
        {"back`tick`", std::nullopt},
        {"reserved ;&|<>~*?#()=[]{}!", std::nullopt},
        {"a line\\nthat is not one", std::nullopt},
        {"non-ASCII \u00e9\u00fc \u65e5\u672c", std::nullopt},
        {"per%cent", "desktop sessions cannot start a program whose path holds a %: {path}"},
        {"per%%cent", "desktop sessions cannot start a program whose path holds a %: {path}"},
        {"new\nline\nExec=/bin/evil", control},
        {"tab\there", control},
        {"carriage\rreturn", control},
        {"del\x7f", control},
        {"not UTF-8 \xff\xfe",
         "the program's path is not UTF-8 text, which a desktop entry must be"},
        {"overlong \xc0\xaf",
         "the program's path is not UTF-8 text, which a desktop entry must be"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const testing::ScopedDataFolders folders;
        const fs::path program = folders.root() / c.folder / "zv";
        const fs::path record = folders.root() / "started.txt";
        const auto written = autostart_of(program.string())->enable();
        if (c.refusal) {
            ASSERT_FALSE(written);
            std::string want = "Cannot write the autostart entry: " + *c.refusal;
            if (const auto at = want.find("{path}"); at != std::string::npos) {
                want.replace(at, 6, program.string());
            }
            EXPECT_EQ(written.error(), want);
            EXPECT_FALSE(fs::exists(folders.config_home())) << "nothing is written";
            continue;
        }
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(validate(entry_in(folders)), "") << read_text(entry_in(folders));
        plant_program(program, record);
        ASSERT_EQ(launch(entry_in(folders)), "") << read_text(entry_in(folders));
        ASSERT_TRUE(testing::eventually([&] { return fs::exists(record); }))
            << "the program was not started";
        EXPECT_EQ(read_text(record), program.string() + "\n--minimized\n");
    }
}

// A relative program would be looked for wherever the session happens to be.
TEST(XdgAutostart, ARelativeProgramIsRefused) {
    const testing::ScopedDataFolders folders;
    const auto written = autostart_of("zorvane-backup-desktop")->enable();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(),
              "Cannot write the autostart entry: the program's path is not absolute: "
              "zorvane-backup-desktop");
    EXPECT_FALSE(fs::exists(entry_in(folders)));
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
