#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/folder_opener_linux.h"
#include "support/eventually.h"
#include "support/scoped_data_folders.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using zv::testing::eventually;

// Children of this process that have ended but were not reaped.
int zombie_children() {
    int zombies = 0;
    const std::string parent = std::to_string(getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat_file(entry.path() / "stat");
        std::string stat;
        if (!std::getline(stat_file, stat)) {
            continue;
        }
        // "pid (comm) state ppid ...": comm may hold spaces, so read after ')'.
        std::istringstream rest(stat.substr(stat.rfind(')') + 1));
        std::string state;
        std::string ppid;
        rest >> state >> ppid;
        if (ppid == parent && state == "Z") {
            ++zombies;
        }
    }
    return zombies;
}

// A stand-in opener that writes each argument it got on its own line.
class FolderOpenerTest : public ::testing::Test {
  protected:
    FolderOpenerTest() {
        std::ofstream(script()) << "#!/bin/sh\n"
                                << R"(printf '%s\n' "$#" "$@" > ")" << record().string()
                                << ".part\"\n"
                                << "mv \"" << record().string() << ".part\" \"" << record().string()
                                << "\"\n";
        fs::permissions(script(), fs::perms::owner_all);
    }

    [[nodiscard]] fs::path script() const { return folders_.root() / "fake-opener"; }
    [[nodiscard]] fs::path record() const { return folders_.root() / "args"; }

    // The argument lines the stand-in recorded, the count first.
    [[nodiscard]] std::vector<std::string> recorded_arguments() const {
        if (!eventually([this] { return fs::exists(record()); })) {
            return {"(opener never ran)"};
        }
        std::vector<std::string> lines;
        std::ifstream in(record());
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        fs::remove(record());
        return lines;
    }

    testing::ScopedDataFolders folders_;
};

TEST_F(FolderOpenerTest, PassesThePathAsOneLiteralArgument) {
    const std::string marker = (folders_.root() / "pwned").string();
    struct Case {
        std::string path;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"/home/u/ZorvaneBackups/web-01", "/home/u/ZorvaneBackups/web-01"},
        {"/backups/with space; touch " + marker, "/backups/with space; touch " + marker},
        {"/$(touch " + marker + ")", "/$(touch " + marker + ")"},
        {"/-n", "/-n"},
    };
    const XdgFolderOpener opener(script().string());
    for (const Case& c : cases) {
        ASSERT_TRUE(opener.open(c.path).has_value()) << c.path;
        EXPECT_EQ(recorded_arguments(), (std::vector<std::string>{"1", c.want})) << c.path;
    }
    EXPECT_FALSE(fs::exists(marker)) << "the path went through a shell";
}

// The opener hands URLs to whatever handles their scheme and may read a leading
// "-" as an option: only an absolute local path starts it.
TEST_F(FolderOpenerTest, RefusesAnythingButAnAbsoluteLocalPath) {
    const XdgFolderOpener opener(script().string());
    for (const std::string path :
         {"-n", "--help", "file:///etc", "https://attacker.example/x", "smb://host/share",
          "javascript:alert(1)", "relative/folder", "./here", "~/Documents", "", " /tmp"}) {
        const auto opened = opener.open(path);
        ASSERT_FALSE(opened.has_value()) << path;
        EXPECT_EQ(opened.error(), "Not an absolute local path: " + path);
    }
    // The refusals started nothing: the next thing the stand-in records is this.
    ASSERT_TRUE(opener.open("/tmp").has_value());
    EXPECT_EQ(recorded_arguments(), (std::vector<std::string>{"1", "/tmp"}));
}

TEST_F(FolderOpenerTest, ReapsTheOpenerWhenItEnds) {
    const XdgFolderOpener opener(script().string());
    ASSERT_TRUE(opener.open("/tmp").has_value());
    (void)recorded_arguments();
    EXPECT_TRUE(eventually([] { return zombie_children() == 0; }));
}

// A file manager the user keeps open may outlive the opener: dropping the
// opener (the program ending) does not wait for it.
TEST_F(FolderOpenerTest, AnOpenerStillRunningDoesNotHoldUpTheEnd) {
    const fs::path fifo = folders_.root() / "go-on";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path waiting = folders_.root() / "waiting-opener";
    std::ofstream(waiting) << "#!/bin/sh\n"
                           << "echo $$ > \"" << record().string() << ".part\"\n"
                           << "mv \"" << record().string() << ".part\" \"" << record().string()
                           << "\"\n"
                           << "read line < \"" << fifo.string() << "\"\n";
    fs::permissions(waiting, fs::perms::owner_all);
    {
        const XdgFolderOpener opener(waiting.string());
        ASSERT_TRUE(opener.open("/tmp").has_value());
        ASSERT_TRUE(eventually([this] { return fs::exists(record()); }));
    }
    // The opener is gone while its child still waits; the child is still ours
    // to collect once it ends.
    pid_t child = 0;
    std::ifstream(record()) >> child;
    ASSERT_GT(child, 0);
    std::ofstream(fifo) << "\n";
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
}

TEST_F(FolderOpenerTest, MissingProgramGivesTheSystemsDescription) {
    for (const std::string& program :
         {std::string("zv-no-such-opener"), (folders_.root() / "missing").string()}) {
        const auto result = XdgFolderOpener(program).open("/tmp");
        ASSERT_FALSE(result.has_value()) << program;
        EXPECT_EQ(result.error(), "No such file or directory") << program;
    }
}

}  // namespace
}  // namespace zv
