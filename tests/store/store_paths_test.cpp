/*
 * Checks where the database and the default sync folder are placed, first with made-up system
 * folders, then with the folders the environment names, and last by opening a database when the
 * system names no data folder. FakeFolders stands in for the system, so a folder can be absent
 * simply by being nullopt.
 */
#include "store/store_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "store/local_db.h"
#include "support/scoped_data_folders.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using Text = std::optional<std::string>;

// Folders as a test wants the system to name them.
class FakeFolders final : public KnownFolders {
  public:
    FakeFolders(Text data, Text documents, Text profile)
        : data_(std::move(data)), documents_(std::move(documents)), profile_(std::move(profile)) {}
    [[nodiscard]] Text local_app_data() const override { return data_; }
    [[nodiscard]] Text documents() const override { return documents_; }
    [[nodiscard]] Text profile() const override { return profile_; }
    [[nodiscard]] std::string filesystem_root() const override { return "/"; }

  private:
    Text data_;
    Text documents_;
    Text profile_;
};

TEST(StorePaths, UseTheKnownFoldersAndTheirFallbacks) {
    struct Case {
        FakeFolders folders;
        const char* want_db = nullptr;
        const char* want_sync = nullptr;
    };
    // A trailing "/" must not double the separator: "/d" and "/d/" give the same path. Without a
    // data folder the database falls back to ".", and without a documents folder the backups go
    // below the profile. With no profile either they go below filesystem_root(), here "/".
    const Case cases[] = {
        {{"/d", "/docs", "/home/u"}, "/d/ZorvaneBackupManager/local.db", "/docs/ZorvaneBackups"},
        {{"/d/", "/docs/", "/home/u"}, "/d/ZorvaneBackupManager/local.db", "/docs/ZorvaneBackups"},
        {{std::nullopt, std::nullopt, "/home/u"},
         "./ZorvaneBackupManager/local.db",
         "/home/u/ZorvaneBackups"},
        {{std::nullopt, std::nullopt, std::nullopt},
         "./ZorvaneBackupManager/local.db",
         "/ZorvaneBackups"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(db_path(c.folders), c.want_db);
        EXPECT_EQ(default_sync_path(c.folders), c.want_sync);
    }
}

TEST(StorePaths, SystemFoldersFollowTheEnvironment) {
    const testing::ScopedDataFolders folders;
    EXPECT_EQ(db_path(), folders.db_file().string());
    EXPECT_EQ(default_sync_path(), (folders.home() / "Documents" / "ZorvaneBackups").string());
    EXPECT_FALSE(fs::exists(folders.home() / "Documents")) << "naming must not create";
}

TEST(StorePaths, WithoutADataFolderTheDatabaseLiesBelowTheCurrentFolder) {
    const testing::ScopedDataFolders folders;
    const fs::path previous = fs::current_path();
    // The path under test is relative, so the current folder decides where the file lands. It
    // belongs to the whole process and is put back before the results are checked.
    fs::current_path(folders.root());
    const FakeFolders none(std::nullopt, std::nullopt, std::nullopt);
    // The opened database is a temporary that closes at the end of this statement, while the
    // current folder is still the test's.
    const bool opened = open_db(none).has_value();
    fs::current_path(previous);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(fs::is_regular_file(folders.root() / "ZorvaneBackupManager" / "local.db"));
}

}  // namespace
}  // namespace zv
