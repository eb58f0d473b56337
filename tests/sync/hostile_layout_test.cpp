// What a run leaves on disk and in the store when the sync folder holds planted
// links or the server sends names that collide or are too long: no byte
// written outside the sync folder, no version's file overwritten by another's,
// and every row pointing at the file that holds its bytes.

#include <gtest/gtest.h>
#include <spawn.h>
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
#include "sync/staging_names.h"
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
    // This just forms the path and creates nothing, so a later check that the folder exists tells
    // whether the case planted something there.
    return world.folders.root() / "outside";
}

// The day level of the expected paths, which run server, app, day, file name.
const std::string day_folder = "2024-05-01";
// The content of planted files. A download that wrote through a link would replace it, which the
// comparison after the run detects.
const std::string victim_text = "precious, not a download";

// One row of the table: what the server offers, what is planted first, and what the folder and the
// store must hold afterwards. The last three fields have defaults, so a case that expects a clean
// run in the normal folder can leave them out.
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

// The target and the link's parent must exist before the link is made. The link's own path must
// still be free, so this has to run before the sync creates a folder there.
void link_to_outside(SyncWorld& world, const fs::path& link) {
    fs::create_directories(outside(world));
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(outside(world), link);
}

void plant_victim(SyncWorld& world) {
    fs::create_directories(outside(world));
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before a link to the file is made.
    std::ofstream(outside(world) / "victim") << victim_text;
}

// The staging folder of the world's sync folder, made as a run makes it.
fs::path staging_folder(SyncWorld& world) {
    fs::path staging = world.sync_folder / staging_folder_name();
    fs::create_directories(staging);
    // Owner-only access is what a run itself sets on this folder, so the cases that use it test
    // the planted entry inside and not the folder's mode.
    fs::permissions(staging, fs::perms::owner_all);
    return staging;
}

// A row of version 99 that holds s/a/{day}/{name}, as an earlier run left it.
void record_other_version(SyncWorld& world, const std::string& name = "same.sql") {
    // Both halves of the earlier run are made: the file on disk and, below, the row whose local
    // path points at it. Version 99 is not offered by the servers of these cases, so the run has
    // no reason to download it again.
    const fs::path held = world.sync_folder / "s" / "a" / day_folder / name;
    fs::create_directories(held.parent_path());
    std::ofstream(held) << victim_text;
    LocalDb db = world.db();
    // The row carries the world's own origin, the value the store is also asked with when a
    // version is looked up as synced.
    ASSERT_TRUE(record_synced_file(db, NewSyncedFile{.version_id = 99,
                                                     .server_id = 1,
                                                     .server_name = "s",
                                                     .app_name = "a",
                                                     .backup_type = "full",
                                                     .file_name = name,
                                                     .file_size = 5,
                                                     .file_hash = "",
                                                     .local_path = held.string(),
                                                     .synced_at = "2024-05-01 00:00:00",
                                                     .origin = world.origin,
                                                     .created_at = ""}));
}

// Expected names follow one pattern: a version whose destination is taken gets " (vN)" before the
// extension, N being its own id. So version 2 becomes "same (v2).sql" when version 1 took the name
// in the same run, and version 1 becomes "same (v1).sql" when version 99 holds it from before.
std::vector<HostileCase> hostile_cases() {
    const std::string in_day = "s/a/" + day_folder + "/";
    // 150 two-byte characters after one byte: the cut must step back to a
    // character's start. "é" is two bytes in UTF-8.
    const std::string long_file = "a" + repeated("\xC3\xA9", 150) + ".sql";
    // Each name must fit 255 bytes with its suffix. The server name keeps 250 of its 300 bytes, as
    // " (v7)" takes 5. The file name needs 9 bytes for " (v7).sql", which leaves 246 for the stem:
    // "a" and 122 two-byte characters make 245, and one more would make 247. The result is 254
    // bytes long.
    const std::string long_server = repeated("x", 300);
    return {
        {
            .name = "a link at the temporary name is removed, never written through",
            .servers = {make_server(1, "s")},
            .versions = {make_version(1, 1, "a", "dump.sql", 3000)},
            .plant =
                [](SyncWorld& world) {
                    // The victim must exist before the link, so that a download opening the
                    // temporary name without care would have a real file to overwrite.
                    plant_victim(world);
                    // The link sits at the exact name the run will use, which is derived from the
                    // version id and the final path. If either differed from what the run
                    // computes, the link would never be met and the case would prove nothing.
                    fs::create_symlink(
                        outside(world) / "victim",
                        staging_folder(world) /
                            staged_part_name(
                                1, (world.sync_folder / "s/a" / day_folder / "dump.sql").string()));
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
                    // A check for symbolic links cannot notice this one, since a hard link is an
                    // ordinary file. Truncating it in place would empty the victim as well, so the
                    // old name has to be unlinked and a new file created.
                    fs::create_hard_link(
                        outside(world) / "victim",
                        staging_folder(world) /
                            staged_part_name(
                                1, (world.sync_folder / "s/a" / day_folder / "dump.sql").string()));
                },
            .files = {{in_day + "dump.sql", 1}},
            .rows = {{1, in_day + "dump.sql"}},
        },
        {
            .name = "a staging folder that is a link fails the version",
            .servers = {make_server(1, "s")},
            .versions = {make_version(1, 1, "a", "dump.sql", 3000)},
            .plant =
                [](SyncWorld& world) {
                    // The link leads to an existing, writable folder, so staging there would work
                    // if the run followed it. The run must refuse instead and leave that folder
                    // empty.
                    link_to_outside(world, world.sync_folder / staging_folder_name());
                },
            .files = {},
            .rows = {},
            .errors = 1,
            .failure = "Download failed for version 1: Cannot create dir: .zorvane-staging is a "
                       "symbolic link",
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
                    // The sync folder's own path becomes the link, so it must not exist yet. Files
                    // are then looked for in the real folder, while rows keep the path that goes
                    // through the link.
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
            .plant = [](SyncWorld& world) { record_other_version(world); },
            .files = {{in_day + "same.sql", 0}, {in_day + "same (v1).sql", 1}},
            .rows = {{1, in_day + "same (v1).sql"}, {99, in_day + "same.sql"}},
        },
        // Names that look like the agent's own are just names: no download
        // takes, sweeps or writes through a file at such a name.
        {
            .name = "a recorded file named as an earlier version's temporary file of the "
                    "version that downloads beside it",
            .servers = {make_server(1, "s")},
            .versions = {make_version(5, 1, "a", "dump.sql", 3000)},
            .plant =
                [](SyncWorld& world) { record_other_version(world, ".zorvane-partial-5.tmp"); },
            .files = {{in_day + ".zorvane-partial-5.tmp", 0}, {in_day + "dump.sql", 5}},
            .rows = {{5, in_day + "dump.sql"}, {99, in_day + ".zorvane-partial-5.tmp"}},
        },
        {
            .name = "a recorded file named as a staged part of the version that downloads "
                    "beside it",
            .servers = {make_server(1, "s")},
            .versions = {make_version(5, 1, "a", "dump.sql", 3000)},
            .plant =
                [](SyncWorld& world) { record_other_version(world, "5-0123456789abcdef.part"); },
            .files = {{in_day + "5-0123456789abcdef.part", 0}, {in_day + "dump.sql", 5}},
            .rows = {{5, in_day + "dump.sql"}, {99, in_day + "5-0123456789abcdef.part"}},
        },
        {
            .name = "listed names of temporary files beside the versions they name",
            .servers = {make_server(1, "s")},
            .versions = {make_version(5, 1, "a", "dump.sql", 3000),
                         make_version(8, 1, "a", ".zorvane-partial-5.tmp", 2000),
                         make_version(7, 1, "a", ".zorvane-partial-7.tmp", 1000)},
            .plant = [](SyncWorld&) {},
            .files = {{in_day + ".zorvane-partial-5.tmp", 8},
                      {in_day + ".zorvane-partial-7.tmp", 7},
                      {in_day + "dump.sql", 5}},
            .rows = {{5, in_day + "dump.sql"},
                     {7, in_day + ".zorvane-partial-7.tmp"},
                     {8, in_day + ".zorvane-partial-5.tmp"}},
        },
        {
            .name = "the staging folder's name as server, app and file name is defused",
            .servers = {make_server(1, ".zorvane-staging")},
            .versions = {make_version(1, 1, ".Zorvane-Staging", ".zorvane-staging", 3000)},
            .plant = [](SyncWorld&) {},
            .files = {{"_.zorvane-staging/_.Zorvane-Staging/" + day_folder + "/_.zorvane-staging",
                       1}},
            .rows = {{1,
                      "_.zorvane-staging/_.Zorvane-Staging/" + day_folder + "/_.zorvane-staging"}},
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

// The fixture holds no state; the test body builds a new world for each case, so plants and rows
// of one case cannot reach another.
class HostileLayout : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileLayout, LeavesTheExpectedFilesAndRows) {
    const HostileCase& c = GetParam();
    SyncWorld world;
    world.start_server(devserver::DataSet{c.servers, c.versions});
    // Planting has to come before the run, because the point is how the run treats what it finds
    // already in place.
    c.plant(world);

    const SyncResult result = world.run();
    EXPECT_EQ(result.errors, c.errors) << ::testing::PrintToString(result);
    const auto lines = world.log_lines();
    // Lines are checked just for cases that expect an error, and then there must be exactly one,
    // which contains the expected text.
    if (c.errors == 1) {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.failure), std::string::npos) << lines[0];
    }

    const fs::path real = world.folders.root() / c.real_folder;
    std::vector<std::string> expected_files;
    // The map hands out its paths in byte order, so the list is built sorted and files_below has
    // to give the same order. For example "same (v2).sql" comes before "same.sql", because a space
    // sorts before a dot.
    for (const auto& [relative, version_id] : c.files) {
        expected_files.push_back(relative);
        // The planted text is the starting value and is replaced when a version of the case has
        // the listed id. Id 0 matches none of them, so such a file must still hold the planted
        // text.
        std::string bytes = victim_text;
        for (const auto& version : c.versions) {
            if (version.version_id == version_id) {
                // The expected bytes are generated from the id and the size, so two versions that
                // swapped files would be caught even where the names are right.
                bytes = devserver::version_content(version.version_id, version.file_size);
            }
        }
        EXPECT_EQ(sync_test::read_file(real / relative), bytes) << relative;
    }
    // The whole list is compared, so a file the case does not name fails it just as an absent one
    // does.
    EXPECT_EQ(sync_test::files_below(real), expected_files);

    // Nothing outside changed: the planted file is whole, nothing was added.
    if (fs::exists(outside(world))) {
        // What is allowed outside depends on the plant: a case with a victim must find that file
        // alone and unchanged, and a case with a linked folder must find the folder empty.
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
    // Keying by version id makes the comparison independent of the order in which the store
    // returns its rows.
    std::map<std::int64_t, std::string> found;
    for (const SyncedFile& row : *rows) {
        found[row.version_id] = row.local_path;
    }
    std::map<std::int64_t, std::string> expected_rows;
    for (const auto& [version_id, relative] : c.rows) {
        // Stored paths are expected below the configured sync folder, not below its real place.
        // That matters in the case where the two differ because the sync folder is a link.
        expected_rows[version_id] = (world.sync_folder / relative).string();
    }
    EXPECT_EQ(found, expected_rows);
}

INSTANTIATE_TEST_SUITE_P(PlantedLinksAndHostileNames, HostileLayout,
                         ::testing::ValuesIn(hostile_cases()),
                         [](const ::testing::TestParamInfo<HostileCase>& case_info) {
                             // GoogleTest accepts just letters, digits and underscores in these
                             // names, and they must be unique within the suite. Other characters
                             // become underscores, so "names that sanitise alike" turns into
                             // "names_that_sanitise_alike". Two case names that differ only in
                             // punctuation would clash.
                             std::string name;
                             for (const char ch : std::string_view(case_info.param.name)) {
                                 // The cast is needed because isalnum is undefined for negative
                                 // values, which a plain char may hold for bytes above 127.
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name;
                         });

// The staging folder is the user's alone: whoever else could enter it could
// swap a finished file for one of theirs before it takes its final name.
TEST(StagingFolder, IsNarrowedToItsOwnerAndRefusedWhenAnotherUsersOwnsIt) {
    // Both cases start with a folder open to everyone, so the owner is the one difference that
    // decides between repairing the mode and refusing the folder.
    const struct {
        const char* name;
        fs::perms mode;
        bool other_owner;
        std::int64_t errors;
    } cases[] = {
        {"ours, open to everyone", fs::perms::all, false, 0},
        {"another user's", fs::perms::all, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.other_owner && ::geteuid() != 0) {
            continue;  // only root can give a folder to another user
        }
        SyncWorld world;
        world.start_server({{make_server(1, "s")}, {make_version(1, 1, "a", "dump.sql", 3000)}});
        const fs::path staging = world.sync_folder / staging_folder_name();
        fs::create_directories(staging);
        // The mode is set explicitly because the process's umask may have narrowed it when the
        // folder was created.
        fs::permissions(staging, c.mode);
        if (c.other_owner) {
            // This case runs as root, whom the folder's mode and owner would not keep out. The
            // expected refusal must therefore come from the run's own look at the owner, not from
            // a denied write.
            ASSERT_EQ(::chown(staging.c_str(), 4242, 4242), 0);
        }

        EXPECT_EQ(world.run().errors, c.errors);
        if (c.other_owner) {
            EXPECT_EQ(world.log_lines(),
                      std::vector<std::string>{"[sync] Download failed for version 1: Cannot "
                                               "create dir: .zorvane-staging belongs to another "
                                               "user\n"});
            EXPECT_EQ(fs::status(staging).permissions(), fs::perms::all) << "not changed";
        } else {
            // Our own folder is narrowed from open to owner-only and then used in the same run, so
            // the download still arrives.
            EXPECT_EQ(fs::status(staging).permissions(), fs::perms::owner_all);
            EXPECT_EQ(sync_test::read_file(world.sync_folder / "s/a" / day_folder / "dump.sql"),
                      devserver::version_content(1, 3000));
        }
    }
}

// Runs `argv` (a program found on PATH) and gives its exit code, or -1.
int exit_code_of(std::vector<std::string> argv) {
    // The spawn call wants an array of writable char pointers. These point into the strings of
    // argv, which is taken by value and outlives the call, so nothing has to be copied.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (std::string& arg : argv) {
        args.push_back(arg.data());
    }
    // The array must end with a null pointer, as the call is given no count.
    args.push_back(nullptr);
    pid_t pid = -1;
    // The call returns an error number directly, zero meaning that a child was started. A program
    // that cannot be executed may also show up later, as a child that exits with 127, so callers
    // should compare with the code they expect.
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        return -1;
    }
    return sync_test::wait_for_exit_code(pid);
}

// A disk mounted for one server below the sync folder: its downloads are
// staged on that mount, since a rename never crosses mounts, not even between
// two mounts of one file system (a bind mount, as here). The run happens in a
// mount namespace of its own (unshare, as root); skipped where there is none.
TEST(StagingFolder, ADestinationOnAMountBelowTheSyncFolderIsStagedOnThatMount) {
    // A trial run of the same unshare options with a command that does nothing. It covers both a
    // system without the tool and a user who may not create the namespace, before a world is
    // built.
    if (exit_code_of({"unshare", "--mount", "--propagation", "private", "true"}) != 0) {
        GTEST_SKIP() << "no mount namespace of our own here";
    }
    SyncWorld world;
    world.start_server({{make_server(1, "s")}, {make_version(1, 1, "a", "dump.sql", 3000)}});
    // The folder that plays the disk lies beside the sync folder, so its content can be read
    // directly after the run.
    const fs::path disk = world.folders.root() / "disk";
    fs::create_directories(disk);
    // A bind mount needs an existing mount point, so the server's folder is made before the shell
    // starts.
    fs::create_directories(world.sync_folder / "s");

    // The word "sh" after the script becomes $0, so the paths start at $1: disk, mount point, test
    // program, database, sync folder. Passing them as arguments keeps spaces in a path harmless. A
    // failed mount ends with 77, and exec puts the program in the shell's place, so another code
    // is the program's own.
    const int code =
        exit_code_of({"unshare", "--mount", "--propagation", "private", "sh", "-c",
                      R"(mount --bind "$1" "$2" || exit 77; exec "$3" "$4" "$5")", "sh",
                      disk.string(), (world.sync_folder / "s").string(), ZV_SYNC_TEST_CHILD,
                      world.env.db_path, world.env.default_sync_path});
    if (code == 77) {
        GTEST_SKIP() << "cannot mount here";
    }
    EXPECT_EQ(code, 0) << "the run counted an error";
    // The mount existed just inside the child's namespace and is gone here. The file is therefore
    // read from the disk folder, where the mount's content really lies.
    EXPECT_EQ(sync_test::read_file(disk / "a" / day_folder / "dump.sql"),
              devserver::version_content(1, 3000));
    // The two checks belong together: the staging folder must have been made at the top of the
    // mount, and none at the top of the sync folder, from where the final rename would have to
    // cross mounts.
    EXPECT_TRUE(fs::is_directory(disk / staging_folder_name()));
    EXPECT_FALSE(fs::exists(world.sync_folder / staging_folder_name()));
    LocalDb db = world.db();
    // The child wrote to the same database path, so its row is visible here once it has ended.
    EXPECT_TRUE(is_version_synced(db, world.origin, 1));
}

}  // namespace
}  // namespace zv
