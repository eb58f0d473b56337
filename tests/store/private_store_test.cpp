// local.db holds the names of every backup and the protected token: it and its
// -wal and -shm files are the user's alone, in a folder that is too, whatever
// the umask the agent was started with.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "store/config.h"
#include "store/local_db.h"
#include "store_fixture.h"
#include "support/file_modes.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::ScopedUmask;

TEST(PrivateStore, NewStoreIsPrivateWhateverTheUmask) {
    for (const mode_t mask : {mode_t{0000}, mode_t{0022}, mode_t{0077}}) {
        SCOPED_TRACE(mask);
        const testing::ScopedDataFolders folders;
        const ScopedUmask umask(mask);
        auto db = open_db();
        ASSERT_TRUE(db.has_value()) << db.error();
        ASSERT_TRUE(set_config(*db, config_key::server_url, "https://b.example").has_value());
        const fs::path file = folders.db_file();
        EXPECT_EQ(mode_of(file.parent_path()), 0700u);
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const fs::path made = file.string() + suffix;
            ASSERT_TRUE(fs::exists(made)) << made;
            EXPECT_EQ(mode_of(made), 0600u) << made;
        }
    }
}

// A store an earlier version left readable by others is narrowed when opened;
// a folder that already existed is the user's and keeps its mode.
TEST(PrivateStore, ExistingStoreIsNarrowedAndItsFolderKept) {
    const testing::ScopedDataFolders folders;
    const fs::path file = folders.db_file();
    {
        const ScopedUmask umask(0022);
        auto db = open_db();
        ASSERT_TRUE(db.has_value()) << db.error();
        ASSERT_TRUE(set_config(*db, config_key::username, "kept").has_value());
    }
    fs::permissions(file.parent_path(), fs::perms(0755));
    fs::permissions(file, fs::perms(0644));

    auto again = open_db();
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(get_config(*again, config_key::username), "kept");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(file.string() + "-wal"), 0600u);
    EXPECT_EQ(mode_of(file.parent_path()), 0755u);
}

// Opening never follows a link planted at the database's name to narrow or
// create the file it points to.
TEST(PrivateStore, LinkAtTheDatabaseNameIsNotNarrowed) {
    const testing::ScopedDataFolders folders;
    const fs::path target = folders.root() / "someone-elses";
    std::ofstream(target) << "x";
    fs::permissions(target, fs::perms(0644));
    fs::create_directories(folders.db_file().parent_path());
    fs::create_symlink(target, folders.db_file());
    static_cast<void>(open_db());
    EXPECT_EQ(mode_of(target), 0644u);
}

}  // namespace
}  // namespace zv
