// Backups are often database dumps: what a run makes below the sync folder is
// the user's alone whatever the umask, and a folder the user made keeps its mode.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/file_modes.h"
#include "sync/sync_world.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using sync_test::make_server;
using sync_test::make_version;
using sync_test::SyncWorld;
using testing::mode_of;
using testing::ScopedUmask;

struct ModeCase {
    mode_t umask;
    bool sync_folder_exists;  // made by the user beforehand, 0755
};

class PrivateModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(PrivateModes, FoldersTheRunMakesAre0700AndDownloads0600) {
    const ModeCase& c = GetParam();
    // Set before the world is built, so that whatever the test and the run create from here on is
    // made under this umask.
    const ScopedUmask mask(c.umask);
    SyncWorld world;
    // Both versions have the same destination, so the run makes a file under its plain name and
    // one under a "(v2)" name, and the modes of both are checked.
    world.start_server(
        {{make_server(1, "s")},
         {make_version(1, 1, "a", "dump.sql", 3000), make_version(2, 1, "a", "dump.sql", 2000)}});
    if (c.sync_folder_exists) {
        fs::create_directories(world.sync_folder);
        // Set explicitly because create_directories() is subject to the umask: under 000 the
        // folder would otherwise be 0777.
        fs::permissions(world.sync_folder, static_cast<fs::perms>(0755));
    }

    ASSERT_EQ(world.run().errors, 0);
    EXPECT_EQ(mode_of(world.sync_folder), c.sync_folder_exists ? 0755u : 0700u);
    for (const char* folder : {"s", "s/a", "s/a/2024-05-01"}) {
        EXPECT_EQ(mode_of(world.sync_folder / folder), 0700u) << folder;
    }
    for (const char* file : {"s/a/2024-05-01/dump.sql", "s/a/2024-05-01/dump (v2).sql"}) {
        EXPECT_EQ(mode_of(world.sync_folder / file), 0600u) << file;
    }
}

// Neither umask gives the private modes by itself: 000 removes nothing, and 022 removes only write
// access for group and others. 0700 and 0600 must therefore come from the run.
INSTANTIATE_TEST_SUITE_P(Umasks, PrivateModes,
                         ::testing::Values(ModeCase{000, false}, ModeCase{000, true},
                                           ModeCase{022, false}, ModeCase{022, true}),
                         [](const ::testing::TestParamInfo<ModeCase>& case_info) {
                             // Spells the umask by its two low octal digits: 022 is 18, and 18 >>
                             // 3 and 18 & 7 are both 2, giving "umask022_UserFolder". The names
                             // must be unique and may hold only letters, digits and underscores.
                             return "umask0" + std::to_string(case_info.param.umask >> 3) +
                                    std::to_string(case_info.param.umask & 7) +
                                    (case_info.param.sync_folder_exists ? "_UserFolder"
                                                                        : "_NewFolder");
                         });

}  // namespace
}  // namespace zv
