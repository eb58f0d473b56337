// A large download that broke off is continued by the next run from what it
// kept, and the joined file is checked as a whole; what is kept and for how
// long.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "api/ascii_case.h"
#include "store/config.h"
#include "store/records.h"
#include "support/eventually.h"
#include "sync/partial_download_name.h"
#include "sync/sha256.h"
#include "sync/sync_coordinator.h"
#include "sync/sync_world.h"
#include "sync/version_fetch.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sync_test::make_server;
using sync_test::make_version;
using sync_test::SyncWorld;

constexpr std::uint64_t mib = std::uint64_t{1024} * 1024;
constexpr std::uint64_t file_bytes = 12 * mib + 321;
// Where the connection drops: past the 8 MiB worth keeping, mid-block.
constexpr std::uint64_t break_offset = 9 * mib + 12345;
constexpr std::uint64_t resumed_version_id = 5;

// The "Range" header of every download request the server got, in order
// (nullopt where none was sent).
std::vector<std::optional<std::string>> download_ranges(const devserver::DevServer& server) {
    std::vector<std::optional<std::string>> ranges;
    for (const devserver::RequestRecord& request : server.requests()) {
        if (!request.path.ends_with("/download")) {
            continue;
        }
        std::optional<std::string> range;
        for (const auto& [name, value] : request.headers) {
            if (equals_ignoring_case(name, "range")) {
                range = value;
            }
        }
        ranges.push_back(range);
    }
    return ranges;
}

std::string range_from(std::uint64_t offset) {
    return "bytes=" + std::to_string(offset) + "-";
}

// One server listing one 12 MiB version, and a first run whose download of it
// the server cuts off at break_offset.
class Resume : public ::testing::Test {
  public:
    void SetUp() override {
        world.start_server({{make_server(1, "s")},
                            {make_version(resumed_version_id, 1, "a", "big.bin", file_bytes)}});
    }

    // The first run: cut off at `at`.
    // NOLINTNEXTLINE(readability-make-member-function-const): it runs a sync against the server.
    void break_at(std::uint64_t at) {
        devserver::Faults faults;
        faults.drop_download_after_bytes = at;
        world.server->set_faults(faults);
        const SyncResult broken = world.run();
        ASSERT_EQ(broken.errors, 1);
        ASSERT_EQ(world.log_lines().size(), 1u);
        EXPECT_TRUE(world.log_lines()[0].starts_with(
            "[sync] Download failed for version 5: Download error: "))
            << world.log_lines()[0];
        world.server->set_faults({});
        world.server->clear_requests();
    }

    // NOLINTNEXTLINE(readability-make-member-function-const): it changes the stored settings.
    void set_verify(bool verify) {
        LocalDb db = world.db();
        ASSERT_TRUE(set_config(db, config_key::verify_downloads, verify_downloads_text(verify)));
    }

    [[nodiscard]] std::string content() const {
        return devserver::version_content(resumed_version_id, file_bytes);
    }

    SyncWorld world;
    const fs::path folder = world.sync_folder / "s/a/2024-05-01";
    const fs::path destination = folder / "big.bin";
    const fs::path partial = folder / partial_download_name(resumed_version_id);
};

TEST_F(Resume, ABreakAtAChosenByteIsContinuedThereIntoAByteIdenticalCheckedFile) {
    break_at(break_offset);
    ASSERT_EQ(
        sync_test::files_below(world.sync_folder),
        std::vector<std::string>{"s/a/2024-05-01/" + partial_download_name(resumed_version_id)});
    EXPECT_EQ(fs::file_size(partial), break_offset);
    EXPECT_EQ(sync_test::read_file(partial), content().substr(0, break_offset));

    std::int64_t bytes_done = 0;
    world.env.progress = [&bytes_done](const SyncProgress& progress) {
        bytes_done = progress.bytes_done;
    };
    const SyncResult resumed = world.run();
    EXPECT_EQ(bytes_done, static_cast<std::int64_t>(file_bytes)) << "the kept part counts as done";
    EXPECT_EQ(resumed, (SyncResult{1, static_cast<std::int64_t>(file_bytes), 0,
                                   "Downloaded 1 file(s) (12.00 MB) \u2014 0 error(s)"}));
    EXPECT_EQ(download_ranges(*world.server),
              std::vector<std::optional<std::string>>{range_from(break_offset)});
    EXPECT_EQ(sync_test::read_file(destination), content());
    EXPECT_EQ(::getxattr(destination.c_str(), "user.zorvane.kept", nullptr, 0), -1)
        << "the kept part's mark does not stay on the final file";
    EXPECT_EQ(sync_test::files_below(world.sync_folder),
              std::vector<std::string>{"s/a/2024-05-01/big.bin"});
    LocalDb db = world.db();
    EXPECT_TRUE(is_version_synced(db, world.origin, resumed_version_id));
}

TEST_F(Resume, AServerThatIgnoresTheRangeSendsEverythingAgain) {
    break_at(break_offset);
    devserver::Faults faults;
    faults.ignore_range = true;
    world.server->set_faults(faults);

    EXPECT_EQ(world.run().files_downloaded, 1);
    EXPECT_EQ(download_ranges(*world.server),
              std::vector<std::optional<std::string>>{range_from(break_offset)});
    EXPECT_EQ(sync_test::read_file(destination), content());
    EXPECT_TRUE(sync_test::partial_files_below(world.sync_folder).empty());
}

// The server's file was replaced after the break. A kept part whose mark
// names the old file_hash is not continued: the new file comes whole at once.
TEST_F(Resume, AMarkedPartOfAFileThatChangedSinceIsNotContinued) {
    break_at(break_offset);
    devserver::Faults faults;
    faults.changed_content = {resumed_version_id};
    world.server->set_faults(faults);

    EXPECT_EQ(world.run().files_downloaded, 1);
    EXPECT_EQ(download_ranges(*world.server),
              std::vector<std::optional<std::string>>{std::nullopt});
    EXPECT_EQ(sync_test::read_file(destination),
              devserver::version_content(resumed_version_id ^ devserver::changed_content_bit,
                                         file_bytes));
}

// A part without a mark (its process was killed) is continued in full when
// the result is checked; if the file changed meanwhile, the joined file does
// not match the hash the server now lists: it is dropped, and the next run
// fetches the new file whole.
TEST_F(Resume, AnUnmarkedPartOfAFileThatChangedFailsTheCheckAndIsFetchedWholeNextTime) {
    break_at(break_offset);
    ASSERT_EQ(::removexattr(partial.c_str(), "user.zorvane.kept"), 0);
    devserver::Faults faults;
    faults.changed_content = {resumed_version_id};
    world.server->set_faults(faults);
    const std::uint64_t replaced = resumed_version_id ^ devserver::changed_content_bit;

    const SyncResult mismatched = world.run();
    EXPECT_EQ(mismatched.errors, 1);
    Sha256 joined;
    joined.update(content().substr(0, break_offset));
    joined.update(devserver::version_content(replaced, file_bytes).substr(break_offset));
    ASSERT_EQ(world.log_lines().size(), 2u);
    EXPECT_EQ(world.log_lines()[1],
              "[sync] Download failed for version 5: Checksum mismatch: expected " +
                  devserver::version_hash(replaced, file_bytes) + ", got " +
                  joined.hex_digest().value() + "\n");
    EXPECT_TRUE(sync_test::files_below(world.sync_folder).empty()) << "the joined file is dropped";

    EXPECT_EQ(world.run().files_downloaded, 1);
    EXPECT_EQ(download_ranges(*world.server),
              (std::vector<std::optional<std::string>>{range_from(break_offset), std::nullopt}));
    EXPECT_EQ(sync_test::read_file(destination), devserver::version_content(replaced, file_bytes));
}

TEST_F(Resume, ABreakBeforeEightMiBKeepsNothing) {
    break_at(min_kept_bytes - 1);
    EXPECT_TRUE(sync_test::files_below(world.sync_folder).empty());
    EXPECT_EQ(world.run().files_downloaded, 1);
    EXPECT_EQ(download_ranges(*world.server),
              std::vector<std::optional<std::string>>{std::nullopt});
}

// Without the check, nothing would notice a kept part that is not what the
// server sent: only the length its mark vouches for (flushed before the mark
// was made, for this very file_size and file_hash) is continued.
struct UncheckedCase {
    const char* name;
    void (*after_break)(Resume& test);
    bool continued;
};

class UncheckedResume : public Resume, public ::testing::WithParamInterface<UncheckedCase> {};

TEST_P(UncheckedResume, ContinuesOnlyWhatTheMarkVouchesFor) {
    set_verify(false);
    break_at(break_offset);
    GetParam().after_break(*this);
    EXPECT_EQ(world.run().files_downloaded, 1);
    EXPECT_EQ(download_ranges(*world.server),
              std::vector<std::optional<std::string>>{
                  GetParam().continued ? std::optional(range_from(break_offset)) : std::nullopt});
    EXPECT_EQ(sync_test::read_file(destination), content());
    EXPECT_TRUE(sync_test::partial_files_below(world.sync_folder).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, UncheckedResume,
    ::testing::Values(
        UncheckedCase{"marked", [](Resume&) {}, true},
        UncheckedCase{"written_on_after_the_mark",
                      [](Resume& test) {
                          // A later download wrote on and was killed before it could mark.
                          std::ofstream(test.partial, std::ios::app | std::ios::binary)
                              << "unvouched";
                      },
                      true},
        UncheckedCase{"no_mark",
                      [](Resume& test) {
                          ASSERT_EQ(::removexattr(test.partial.c_str(), "user.zorvane.kept"), 0);
                      },
                      false},
        UncheckedCase{"marked_for_another_hash",
                      [](Resume& test) {
                          devserver::Faults faults;
                          faults.wrong_hash_versions = {resumed_version_id};
                          test.world.server->set_faults(faults);
                      },
                      false}),
    [](const auto& row) { return std::string{row.param.name}; });

// A process killed while it continued a kept download leaves a longer kept
// file; the next run trusts all of it (the check covers the whole file) and
// continues from there. (What the killed process had received but not yet
// written, up to a few blocks of a large file, is asked for again.)
TEST_F(Resume, AKillDuringAResumedDownloadIsContinuedAgainFromWhereItStopped) {
    break_at(break_offset);
    devserver::Faults stalled;
    stalled.stall_endpoint = "download";
    stalled.stall_after_bytes = 2 * mib;  // of the resumed answer's body (3 MiB less 12,024 bytes)
    stalled.stall_seconds = 60;
    world.server->set_faults(stalled);

    const pid_t child = sync_test::spawn_child_run(world);
    ASSERT_GT(child, 0);
    const bool stalled_mid_body = zv::testing::eventually([&] {
        std::error_code error;
        const auto size = fs::file_size(partial, error);
        return !error && size >= break_offset + mib;
    });
    kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    ASSERT_TRUE(stalled_mid_body) << "the child never continued the kept part";
    EXPECT_EQ(download_ranges(*world.server),
              std::vector<std::optional<std::string>>{range_from(break_offset)});
    const std::uint64_t left = fs::file_size(partial);
    ASSERT_LE(left, break_offset + 2 * mib);

    world.server->set_faults({});
    world.server->clear_requests();
    SyncCoordinator coordinator(world.env);
    const SyncResult result = coordinator.run();
    EXPECT_EQ(result.files_downloaded, 1);
    EXPECT_EQ(result.errors, 0);
    EXPECT_EQ(download_ranges(*world.server),
              std::vector<std::optional<std::string>>{range_from(left)});
    EXPECT_EQ(sync_test::read_file(destination), content());
    EXPECT_TRUE(sync_test::partial_files_below(world.sync_folder).empty());
}

// Kept files stay only while they may still be continued.
TEST(KeptDownloads, AreSweptWhenStaleSmallOrTheirVersionIsRecorded) {
    SyncWorld world;
    world.start_server({{make_server(1, "s")}, {make_version(1, 1, "a", "f.bin", 1000)}});
    const fs::path folder = world.sync_folder / "s/a/2024-05-01";
    const fs::path elsewhere = world.sync_folder / "s/b/2024-05-01";
    fs::create_directories(folder);
    fs::create_directories(elsewhere);
    const auto kept = [&](const fs::path& in, std::uint64_t version, std::uint64_t size,
                          std::chrono::hours age) {
        fs::path path = in / partial_download_name(version);
        std::ofstream(path).close();
        fs::resize_file(path, size);
        fs::last_write_time(path, fs::file_time_type::clock::now() - age);
        return path;
    };
    const fs::path young = kept(folder, 901, min_kept_bytes, 1h);
    const fs::path almost_a_week = kept(folder, 902, min_kept_bytes, 7 * 24h - 1h);
    const fs::path stale = kept(folder, 903, 20 * mib, 7 * 24h + 1h);
    const fs::path recorded = kept(folder, 904, min_kept_bytes, 1h);
    const fs::path small = kept(folder, 905, min_kept_bytes - 1, 1h);
    const fs::path not_visited = kept(elsewhere, 906, 1, 30 * 24h);
    {
        LocalDb db = world.db();
        ASSERT_TRUE(record_synced_file(db, NewSyncedFile{.version_id = 904,
                                                         .server_id = 1,
                                                         .server_name = "s",
                                                         .app_name = "a",
                                                         .backup_type = "database",
                                                         .file_name = "g.bin",
                                                         .file_size = 1,
                                                         .file_hash = "",
                                                         .local_path = "elsewhere",
                                                         .synced_at = "2024-05-01 10:00:00",
                                                         .origin = world.origin}));
    }

    EXPECT_EQ(world.run().files_downloaded, 1);
    EXPECT_TRUE(fs::exists(young));
    EXPECT_TRUE(fs::exists(almost_a_week));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(recorded));
    EXPECT_FALSE(fs::exists(small));
    EXPECT_TRUE(fs::exists(not_visited)) << "only the folders the run writes to are swept";
}

}  // namespace
}  // namespace zv
