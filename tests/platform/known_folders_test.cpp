/*
 * Checks how the Linux folder lookup turns environment variables, a user-dirs.dirs file and an
 * account home into data, documents and profile paths. Each lookup case builds its own temporary
 * root, sets the environment, writes the file if the case has one, and only then queries. The
 * user-dirs.dirs parser is also run alone on plain text, so its rules can be tested without files.
 * Path joining and the system-wide lookup follow. The environment belongs to the whole process, so
 * the guard object that sets it has to outlive the queries that depend on it.
 */
#include "platform/known_folders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "platform/join_path.h"
#include "platform/known_folders_linux.h"
#include "support/scoped_data_folders.h"

namespace zv {
namespace {

using Text = std::optional<std::string>;

// "{root}" in a case stands for the test's temporary root folder.
Text expand(const Text& text, const std::string& root) {
    // Unset stays unset and is not turned into "", because the cases test an unset variable and an
    // empty one separately.
    if (!text) {
        return std::nullopt;
    }
    std::string out = *text;
    // The search starts over after each replacement, so repeated placeholders are all filled in;
    // the 6 is the length of "{root}". With root "/tmp/a", "{root}/home" becomes "/tmp/a/home". A
    // root that itself held "{root}" would keep this loop running forever.
    for (auto at = out.find("{root}"); at != std::string::npos; at = out.find("{root}")) {
        out.replace(at, 6, root);
    }
    return out;
}

// The cases fill these fields by position, so a new field in the middle shifts every value after
// it.
struct FolderCase {
    const char* name;
    Text home;          // $HOME; nullopt = unset
    Text data_home;     // $XDG_DATA_HOME
    Text config_home;   // $XDG_CONFIG_HOME
    Text user_dirs;     // content of {root}/{user_dirs_in}/user-dirs.dirs; nullopt = no file
    Text account_home;  // what the password database gives
    Text want_data;
    Text want_documents;
    Text want_profile;
    // Last and defaulted so that cases can leave it out. It matches a config home of
    // {root}/config; a case that leaves $XDG_CONFIG_HOME unset has to name the folder below its
    // home instead.
    const char* user_dirs_in = "config";
};

// GoogleTest finds this through the argument's namespace, so it must stay beside the type; without
// it a failure would show the case as raw bytes.
void PrintTo(const FolderCase& c, std::ostream* out) {
    *out << c.name;
}

class LinuxKnownFoldersTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(LinuxKnownFoldersTest, ResolvesFromEnvironmentAndFiles) {
    const FolderCase& c = GetParam();
    // Must come before the set_env calls, since constructing it already points the environment at
    // folders of its own.
    testing::ScopedDataFolders folders;
    const std::string root = folders.root().string();
    folders.set_env("HOME", expand(c.home, root));
    folders.set_env("XDG_DATA_HOME", expand(c.data_home, root));
    folders.set_env("XDG_CONFIG_HOME", expand(c.config_home, root));
    if (c.user_dirs) {
        const auto dir = folders.root() / c.user_dirs_in;
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "user-dirs.dirs") << *c.user_dirs;
    }
    // The account home comes from this callback, so results don't depend on the password database
    // of the machine running the test. It captures by reference; c and root both outlive known.
    const LinuxKnownFolders known([&] { return expand(c.account_home, root); });

    EXPECT_EQ(known.local_app_data(), expand(c.want_data, root));
    EXPECT_EQ(known.documents(), expand(c.want_documents, root));
    EXPECT_EQ(known.profile(), expand(c.want_profile, root));
    EXPECT_EQ(known.filesystem_root(), "/");
}

// Relative values count as absent: with $HOME "home" and account home "/acct", the data folder is
// "/acct/.local/share". With no home at all, a "$HOME/Dokumente" entry gives no documents folder,
// while "/srv/docs" still works. GoogleTest needs the generated names to be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinuxKnownFoldersTest,
    ::testing::Values(
        FolderCase{"AllSet", "{root}/home", "{root}/data", "{root}/config", std::nullopt, "/acct",
                   "{root}/data", "{root}/home/Documents", "{root}/home"},
        FolderCase{"DataHomeUnset", "{root}/home", std::nullopt, "{root}/config", std::nullopt,
                   std::nullopt, "{root}/home/.local/share", "{root}/home/Documents",
                   "{root}/home"},
        FolderCase{"DataHomeEmpty", "{root}/home", "", "{root}/config", std::nullopt, std::nullopt,
                   "{root}/home/.local/share", "{root}/home/Documents", "{root}/home"},
        FolderCase{"DataHomeRelativeIgnored", "{root}/home", "data", "{root}/config", std::nullopt,
                   std::nullopt, "{root}/home/.local/share", "{root}/home/Documents",
                   "{root}/home"},
        FolderCase{"HomeUnsetUsesAccount", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                   "/acct", "/acct/.local/share", "/acct/Documents", "/acct"},
        FolderCase{"HomeRelativeUsesAccount", "home", std::nullopt, "{root}/config", std::nullopt,
                   "/acct", "/acct/.local/share", "/acct/Documents", "/acct"},
        FolderCase{"NoHomeAtAll", std::nullopt, std::nullopt, "{root}/config", std::nullopt,
                   std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        FolderCase{"NoHomeButDataHome", std::nullopt, "{root}/data", std::nullopt, std::nullopt,
                   std::nullopt, "{root}/data", std::nullopt, std::nullopt},
        FolderCase{"NoHomeAbsoluteDocuments", std::nullopt, std::nullopt, "{root}/config",
                   "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n", std::nullopt, std::nullopt, "/srv/docs",
                   std::nullopt},
        FolderCase{"NoHomeHomeRelativeDocuments", std::nullopt, std::nullopt, "{root}/config",
                   "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", std::nullopt, std::nullopt,
                   std::nullopt, std::nullopt},
        FolderCase{"UserDirsHomeRelative", "{root}/home", "{root}/data", "{root}/config",
                   "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
                   std::nullopt, "{root}/data", "{root}/home/Dokumente", "{root}/home"},
        FolderCase{"UserDirsRelativeIgnored", "{root}/home", "{root}/data", "{root}/config",
                   "XDG_DOCUMENTS_DIR=\"Dokumente\"\n", std::nullopt, "{root}/data",
                   "{root}/home/Documents", "{root}/home"},
        FolderCase{"ConfigHomeUnsetReadsHomeConfig", "{root}/home", "{root}/data", std::nullopt,
                   "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n", std::nullopt, "{root}/data", "/srv/docs",
                   "{root}/home", "home/.config"}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

struct UserDirsCase {
    const char* name;
    const char* text;
    // nullopt = no home is known, which an absolute entry does not need.
    Text home;
    Text want;
};

void PrintTo(const UserDirsCase& c, std::ostream* out) {
    *out << c.name;
}

class UserDirsParseTest : public ::testing::TestWithParam<UserDirsCase> {};

TEST_P(UserDirsParseTest, FindsDocumentsDir) {
    const UserDirsCase& c = GetParam();
    EXPECT_EQ(parse_user_dirs_documents(c.text, c.home), c.want);
}

// A later valid line replaces an earlier one, but a later invalid line leaves the earlier result
// alone. "$HOMEPAGE/x" guards against matching $HOME as a bare prefix, which would give
// "/hPAGE/x". "$HOME/" with home "/h" gives "/h", without the trailing slash.
INSTANTIATE_TEST_SUITE_P(
    Cases, UserDirsParseTest,
    ::testing::Values(
        UserDirsCase{"Empty", "", "/h", std::nullopt},
        UserDirsCase{"HomeRelative", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"", "/h", "/h/Docs"},
        UserDirsCase{"Absolute", "XDG_DOCUMENTS_DIR=\"/data/docs\"\n", std::nullopt, "/data/docs"},
        UserDirsCase{"HomeItself", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", "/h", "/h"},
        UserDirsCase{"CommentedOut", "# XDG_DOCUMENTS_DIR=\"/x\"\n", "/h", std::nullopt},
        UserDirsCase{"LastLineWins",
                     "XDG_DOCUMENTS_DIR=\"/first\"\nXDG_DOCUMENTS_DIR=\"$HOME/second\"\n", "/h",
                     "/h/second"},
        UserDirsCase{"InvalidLaterLineKeepsEarlier",
                     "XDG_DOCUMENTS_DIR=\"/first\"\nXDG_DOCUMENTS_DIR=\"relative\"\n", "/h",
                     "/first"},
        UserDirsCase{"SpacesAroundEquals", "  XDG_DOCUMENTS_DIR = \"/spaced\"\n", "/h", "/spaced"},
        UserDirsCase{"EscapedQuote", "XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", "/h",
                     "/h/My \"Docs\""},
        UserDirsCase{"OtherVariableNotHome", "XDG_DOCUMENTS_DIR=\"$HOMEPAGE/x\"\n", "/h",
                     std::nullopt},
        UserDirsCase{"Unquoted", "XDG_DOCUMENTS_DIR=/plain\n", "/h", std::nullopt},
        UserDirsCase{"UnterminatedQuote", "XDG_DOCUMENTS_DIR=\"/open\n", "/h", std::nullopt},
        UserDirsCase{"LongerKeyName", "XDG_DOCUMENTS_DIRS=\"/x\"\n", "/h", std::nullopt}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST(JoinPath, JoinsWithOneSeparator) {
    struct Case {
        const char* base;
        const char* leaf;
        const char* want;
    };
    // A base that already ends in "/" gets no second one, and an empty base adds none, since
    // "/local.db" would be an absolute path instead of a relative one.
    const Case cases[] = {
        {"/home/u", "Documents", "/home/u/Documents"},
        {"/home/u/", "Documents", "/home/u/Documents"},
        {"/", "ZorvaneBackups", "/ZorvaneBackups"},
        {".", "ZorvaneBackupManager", "./ZorvaneBackupManager"},
        {"", "local.db", "local.db"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(join_path(c.base, c.leaf), c.want) << c.base << " + " << c.leaf;
    }
}

TEST(SystemKnownFolders, FollowsTheEnvironmentOfEachCall) {
    const testing::ScopedDataFolders first;
    EXPECT_EQ(system_known_folders().local_app_data(), first.data_home().string());
    EXPECT_EQ(system_known_folders().profile(), first.home().string());
    {
        // The inner guard takes over the environment and gives it back at the closing brace, so
        // the last check expects the first folders again. A lookup that cached its first answer
        // would fail inside this block.
        const testing::ScopedDataFolders second;
        EXPECT_EQ(system_known_folders().local_app_data(), second.data_home().string());
    }
    EXPECT_EQ(system_known_folders().local_app_data(), first.data_home().string());
}

}  // namespace
}  // namespace zv
