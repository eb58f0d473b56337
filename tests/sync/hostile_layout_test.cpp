// What a run leaves on disk and in the store when the sync folder holds planted
// links or the server sends names that collide or are too long: no byte
// written outside the sync folder, no version's file overwritten by another's,
// and every row pointing at the file that holds its bytes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "store/records.h"
#include "sync/partial_download_name.h"
#include "sync/sync_world.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using sync_test::make_server;
using sync_test::make_version;
using sync_test::SyncWorld;

// Text of `count` copies of `piece`.
std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

// A folder beside the sync folder that nothing may write into.
fs::path outside(const SyncWorld& world) {
    return world.folders.root() / "outside";
}

const std::string day_folder = "2024-05-01";
const std::string victim_text = "precious, not a download";

struct HostileCase {
    const char* name;
    std::vector<devserver::ServerRecord> servers;
    std::vector<devserver::VersionRecord> versions;
    // Run before the sync: plants links and files.
    std::function<void(SyncWorld&)> plant;
    // After the run: each file below the sync folder's real place (relative)
    // and the version whose bytes it holds; 0 for a planted file's own text.
    std::map<std::string, std::uint64_t> files;
    // Each row by version id, and its local path relative to the sync folder.
    std::map<std::int64_t, std::string> rows;
    std::int64_t errors = 0;
    std::string failure{};  // part of the one "[sync] ..." line, when errors is 1
    // Where the files lie, relative to the test's root: "sync" unless the sync
    // folder is a link.
    std::string real_folder = "sync";
};

void link_to_outside(SyncWorld& world, const fs::path& link) {
    fs::create_directories(outside(world));
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(outside(world), link);
}

void plant_victim(SyncWorld& world) {
    fs::create_directories(outside(world));
    std::ofstream(outside(world) / "victim") << victim_text;
}

// A row of version 99 that holds s/a/{day}/same.sql, as an earlier run left it.
void record_other_version(SyncWorld& world) {
    const fs::path held = world.sync_folder / "s" / "a" / day_folder / "same.sql";
    fs::create_directories(held.parent_path());
    std::ofstream(held) << victim_text;
    LocalDb db = world.db();
    ASSERT_TRUE(record_synced_file(db, NewSyncedFile{.version_id = 99,
                                                     .server_id = 1,
                                                     .server_name = "s",
                                                     .app_name = "a",
                                                     .backup_type = "full",
                                                     .file_name = "same.sql",
                                                     .file_size = 5,
                                                     .file_hash = "",
                                                     .local_path = held.string(),
                                                     .synced_at = "2024-05-01 00:00:00",
                                                     .origin = world.origin}));
}

std::vector<HostileCase> hostile_cases() {
    const std::string in_day = "s/a/" + day_folder + "/";
    // 150 two-byte characters after one byte: the cut must step back to a
    // character's start. "é" is two bytes in UTF-8.
    const std::string long_file = "a" + repeated("\xC3\xA9", 150) + ".sql";
    const std::string long_server = repeated("x", 300);
    return {
        {
            .name = "a link at the temporary name is removed, never written through",
            .servers = {make_server(1, "s")},
            .versions = {make_version(1, 1, "a", "dump.sql", 3000)},
            .plant =
                [](SyncWorld& world) {
                    plant_victim(world);
                    const fs::path day = world.sync_folder / "s" / "a" / day_folder;
                    fs::create_directories(day);
                    fs::create_symlink(outside(world) / "victim", day / partial_download_name(1));
                },
            .files = {{in_day + "dump.sql", 1}},
            .rows = {{1, in_day + "dump.sql"}},
        },
        {
            .name = "a hard link at the temporary name is unlinked, its other name untouched",
            .servers = {make_server(1, "s")},
            .versions = {make_version(1, 1, "a", "dump.sql", 3000)},
            .plant =
                [](SyncWorld& world) {
                    plant_victim(world);
                    const fs::path day = world.sync_folder / "s" / "a" / day_folder;
                    fs::create_directories(day);
                    fs::create_hard_link(outside(world) / "victim", day / partial_download_name(1));
                },
            .files = {{in_day + "dump.sql", 1}},
            .rows = {{1, in_day + "dump.sql"}},
        },
        {
            .name = "a server folder that is a link fails the version",
            .servers = {make_server(1, "s")},
            .versions = {make_version(1, 1, "a", "dump.sql", 3000)},
            .plant = [](SyncWorld& world) { link_to_outside(world, world.sync_folder / "s"); },
            .files = {},
            .rows = {},
            .errors = 1,
            .failure = "Download failed for version 1: Cannot create dir: s is a symbolic link",
        },
        {
            .name = "an app folder that is a link fails the version",
            .servers = {make_server(1, "s")},
            .versions = {make_version(1, 1, "a", "dump.sql", 3000),
                         make_version(2, 1, "b", "other.sql", 2000)},
            .plant =
                [](SyncWorld& world) { link_to_outside(world, world.sync_folder / "s" / "a"); },
            .files = {{"s/b/" + day_folder + "/other.sql", 2}},
            .rows = {{2, "s/b/" + day_folder + "/other.sql"}},
            .errors = 1,
            .failure = "Download failed for version 1: Cannot create dir: s/a is a symbolic link",
        },
        {
            .name = "the sync folder itself may be a link",
            .servers = {make_server(1, "s")},
            .versions = {make_version(1, 1, "a", "dump.sql", 3000)},
            .plant =
                [](SyncWorld& world) {
                    fs::create_directories(world.folders.root() / "other-disk");
                    fs::create_directory_symlink(world.folders.root() / "other-disk",
                                                 world.sync_folder);
                },
            .files = {{in_day + "dump.sql", 1}},
            .rows = {{1, in_day + "dump.sql"}},
            .real_folder = "other-disk",
        },
        {
            .name = "two versions with one destination in one run",
            .servers = {make_server(1, "s")},
            .versions = {make_version(1, 1, "a", "same.sql", 3000),
                         make_version(2, 1, "a", "same.sql", 2000)},
            .plant = [](SyncWorld&) {},
            .files = {{in_day + "same.sql", 1}, {in_day + "same (v2).sql", 2}},
            .rows = {{1, in_day + "same.sql"}, {2, in_day + "same (v2).sql"}},
        },
        {
            .name = "names that sanitise alike",
            .servers = {make_server(1, "s")},
            .versions = {make_version(1, 1, "a", "a:b.sql", 3000),
                         make_version(2, 1, "a", "a_b.sql", 2000)},
            .plant = [](SyncWorld&) {},
            .files = {{in_day + "a_b.sql", 1}, {in_day + "a_b (v2).sql", 2}},
            .rows = {{1, in_day + "a_b.sql"}, {2, in_day + "a_b (v2).sql"}},
        },
        {
            .name = "a destination recorded for a version of an earlier run",
            .servers = {make_server(1, "s")},
            .versions = {make_version(1, 1, "a", "same.sql", 3000)},
            .plant = record_other_version,
            .files = {{in_day + "same.sql", 0}, {in_day + "same (v1).sql", 1}},
            .rows = {{1, in_day + "same (v1).sql"}, {99, in_day + "same.sql"}},
        },
        {
            .name = "names over 255 bytes are cut at a character and keep the extension",
            .servers = {make_server(1, long_server)},
            .versions = {make_version(7, 1, "a", long_file, 3000)},
            .plant = [](SyncWorld&) {},
            .files = {{repeated("x", 250) + " (v7)/a/" + day_folder + "/a" +
                           repeated("\xC3\xA9", 122) + " (v7).sql",
                       7}},
            .rows = {{7, repeated("x", 250) + " (v7)/a/" + day_folder + "/a" +
                             repeated("\xC3\xA9", 122) + " (v7).sql"}},
        },
    };
}

class HostileLayout : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileLayout, LeavesTheExpectedFilesAndRows) {
    const HostileCase& c = GetParam();
    SyncWorld world;
    world.start_server(devserver::DataSet{c.servers, c.versions});
    c.plant(world);

    const SyncResult result = world.run();
    EXPECT_EQ(result.errors, c.errors) << ::testing::PrintToString(result);
    const auto lines = world.log_lines();
    if (c.errors == 1) {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.failure), std::string::npos) << lines[0];
    }

    const fs::path real = world.folders.root() / c.real_folder;
    std::vector<std::string> expected_files;
    for (const auto& [relative, version_id] : c.files) {
        expected_files.push_back(relative);
        std::string bytes = victim_text;
        for (const auto& version : c.versions) {
            if (version.version_id == version_id) {
                bytes = devserver::version_content(version.version_id, version.file_size);
            }
        }
        EXPECT_EQ(sync_test::read_file(real / relative), bytes) << relative;
    }
    EXPECT_EQ(sync_test::files_below(real), expected_files);

    // Nothing outside changed: the planted file is whole, nothing was added.
    if (fs::exists(outside(world))) {
        const std::vector<std::string> outside_files = sync_test::files_below(outside(world));
        if (fs::exists(outside(world) / "victim")) {
            EXPECT_EQ(sync_test::read_file(outside(world) / "victim"), victim_text);
            EXPECT_EQ(outside_files, std::vector<std::string>{"victim"});
        } else {
            EXPECT_TRUE(outside_files.empty());
        }
    }

    LocalDb db = world.db();
    const auto rows = list_synced_files(db, -1, 0, std::nullopt);
    ASSERT_TRUE(rows) << rows.error();
    std::map<std::int64_t, std::string> found;
    for (const SyncedFile& row : *rows) {
        found[row.version_id] = row.local_path;
    }
    std::map<std::int64_t, std::string> expected_rows;
    for (const auto& [version_id, relative] : c.rows) {
        expected_rows[version_id] = (world.sync_folder / relative).string();
    }
    EXPECT_EQ(found, expected_rows);
}

INSTANTIATE_TEST_SUITE_P(PlantedLinksAndHostileNames, HostileLayout,
                         ::testing::ValuesIn(hostile_cases()),
                         [](const ::testing::TestParamInfo<HostileCase>& case_info) {
                             std::string name;
                             for (const char ch : std::string_view(case_info.param.name)) {
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace zv
