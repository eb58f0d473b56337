// A large download that broke off is continued by the next run from what it
// kept, and the joined file is checked as a whole; what is kept and for how
// long.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/ascii_case.h"
#include "store/config.h"
#include "store/records.h"
#include "store/settings_table.h"
#include "support/eventually.h"
#include "sync/sha256.h"
#include "sync/staging_names.h"
#include "sync/stub_api.h"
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
        ASSERT_TRUE(set_config(db, config_key::verify_downloads, flag_text(verify)));
    }

    [[nodiscard]] std::string content() const {
        return devserver::version_content(resumed_version_id, file_bytes);
    }

    SyncWorld world;
    const fs::path folder = world.sync_folder / "s/a/2024-05-01";
    const fs::path destination = folder / "big.bin";
    const std::string staged_name = staged_part_name(resumed_version_id, destination.string());
    const fs::path partial = world.sync_folder / staging_folder_name() / staged_name;
};

TEST_F(Resume, ABreakAtAChosenByteIsContinuedThereIntoAByteIdenticalCheckedFile) {
    break_at(break_offset);
    ASSERT_EQ(sync_test::files_below(world.sync_folder),
              std::vector<std::string>{std::string(staging_folder_name()) + "/" + staged_name});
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
    EXPECT_TRUE(sync_test::staged_parts_below(world.sync_folder).empty());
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
// the result is checked, and only as the rest of the content it began, which
// the validator recorded when its body started names: if the file changed
// meanwhile, the server sends the new one whole at once.
TEST_F(Resume, AnUnmarkedPartOfAFileThatChangedIsReplacedByTheNewFileWhole) {
    break_at(break_offset);
    ASSERT_EQ(::removexattr(partial.c_str(), "user.zorvane.kept"), 0);
    devserver::Faults faults;
    faults.changed_content = {resumed_version_id};
    world.server->set_faults(faults);
    const std::uint64_t replaced = resumed_version_id ^ devserver::changed_content_bit;

    EXPECT_EQ(world.run(), (SyncResult{1, static_cast<std::int64_t>(file_bytes), 0,
                                       "Downloaded 1 file(s) (12.00 MB) \u2014 0 error(s)"}));
    EXPECT_EQ(download_ranges(*world.server),
              std::vector<std::optional<std::string>>{range_from(break_offset)});
    const auto requests = world.server->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_TRUE(std::ranges::any_of(requests.back().headers, [](const auto& header) {
        return equals_ignoring_case(header.first, "if-range") && header.second.starts_with('"');
    })) << "the range names the content the part began";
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
    EXPECT_TRUE(sync_test::staged_parts_below(world.sync_folder).empty());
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
    EXPECT_TRUE(sync_test::staged_parts_below(world.sync_folder).empty());
}

// Kept files stay only while they may still be continued.
TEST(KeptDownloads, AreSweptWhenStaleSmallOrTheirVersionIsRecorded) {
    SyncWorld world;
    world.start_server({{make_server(1, "s")}, {make_version(1, 1, "a", "f.bin", 1000)}});
    const fs::path folder = world.sync_folder / "s/a/2024-05-01";
    const fs::path staging = world.sync_folder / staging_folder_name();
    fs::create_directories(folder);
    fs::create_directories(staging);
    const auto kept = [&](const fs::path& path, std::uint64_t size, std::chrono::hours age) {
        std::ofstream(path).close();
        fs::resize_file(path, size);
        fs::last_write_time(path, fs::file_time_type::clock::now() - age);
        return path;
    };
    const auto part = [&](std::uint64_t version) {
        return staging / staged_part_name(version, (folder / "f.bin").string());
    };
    const fs::path young = kept(part(901), min_kept_bytes, 1h);
    const fs::path almost_a_week = kept(part(902), min_kept_bytes, 7 * 24h - 1h);
    const fs::path stale = kept(part(903), 20 * mib, 7 * 24h + 1h);
    const fs::path recorded = kept(part(904), min_kept_bytes, 1h);
    const fs::path small = kept(part(905), min_kept_bytes - 1, 1h);
    // What earlier versions left beside their destinations cannot be told
    // from listed files of such names: it stays.
    const fs::path old_style = kept(folder / ".zorvane-partial-906.tmp", 1, 30 * 24h);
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
                                                         .origin = world.origin,
                                                         .created_at = ""}));
    }

    EXPECT_EQ(world.run().files_downloaded, 1);
    EXPECT_TRUE(fs::exists(young));
    EXPECT_TRUE(fs::exists(almost_a_week));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(recorded));
    EXPECT_FALSE(fs::exists(small));
    EXPECT_TRUE(fs::exists(old_style));
}

// A part kept from one content is continued only by the rest of that same
// content. The server's bytes change after the break (same size; the listed
// hash cannot be checked, or says the old content's), and it answers the
// range request in every way a server may: each run records either the old
// content whole (when the server vouched that it was unchanged) or the new
// one whole, never the head of one joined to the tail of the other.
namespace changed_bytes {

constexpr std::uint64_t size = min_kept_bytes + mib + 123;
constexpr std::uint64_t break_at = min_kept_bytes + 4096 + 17;
const std::string old_etag = "\"old\"";
const std::string new_etag = "\"new\"";
const std::string old_date = "Tue, 01 Jan 2030 00:00:00 GMT";
const std::string new_date = "Wed, 02 Jan 2030 00:00:00 GMT";

const std::string& old_content() {
    static const std::string content = devserver::version_content(1001, size);
    return content;
}
const std::string& new_content() {
    static const std::string content = devserver::version_content(2002, size);
    return content;
}

struct Validators {
    std::optional<std::string> etag;
    std::optional<std::string> last_modified;
};

// Answers with `content` from `first` on (a 206 with `content_range`, or a 200
// with everything), cut off after `drop_at` bytes of the body when given.
void send(httplib::Response& res, const std::string& content, const Validators& validators,
          int status = 200, std::uint64_t first = 0,
          std::optional<std::string> content_range = std::nullopt,
          std::optional<std::uint64_t> drop_at = std::nullopt) {
    res.status = status;
    if (validators.etag) {
        res.set_header("ETag", *validators.etag);
    }
    if (validators.last_modified) {
        res.set_header("Last-Modified", *validators.last_modified);
    }
    if (content_range) {
        res.set_header("Content-Range", *content_range);
    }
    auto body = std::make_shared<std::string>(content.substr(first));
    res.set_content_provider(
        body->size(), "application/octet-stream",
        [body, drop_at](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            std::size_t n = std::min<std::size_t>(length, std::size_t{64} * 1024);
            if (drop_at) {
                if (offset >= *drop_at) {
                    return false;  // the connection drops here
                }
                n = std::min<std::size_t>(n, *drop_at - offset);
            }
            return sink.write(body->data() + offset, n);
        });
}

std::string rest_range() {
    return "bytes " + std::to_string(break_at) + "-" + std::to_string(size - 1) + "/" +
           std::to_string(size);
}

// The Range and If-Range headers of a download request.
using Headers = std::pair<std::optional<std::string>, std::optional<std::string>>;

struct Case {
    const char* name = nullptr;
    Validators first;  // what the answer that broke off said of its content
    // The answer to the next run's first request (the range, when it asks one).
    std::function<void(httplib::Response&)> answer;
    std::vector<Headers> requests;          // the next run's download requests
    const std::string* recorded = nullptr;  // the content recorded; null: none (a mismatch)
    bool checkable_hash = false;            // listed as the old content's SHA-256
};

const std::string range = "bytes=" + std::to_string(break_at) + "-";
const Headers whole{std::nullopt, std::nullopt};

std::vector<Case> cases() {
    return {
        {"etag_200_whole_new_content",
         {old_etag, {}},
         [](httplib::Response& res) {
             send(res, new_content(), {new_etag, {}});
         },
         {{range, old_etag}},
         &new_content()},
        {"etag_206_same_validator",
         {old_etag, {}},
         [](httplib::Response& res) {
             send(res, old_content(), {old_etag, {}}, 206, break_at, rest_range());
         },
         {{range, old_etag}},
         &old_content()},
        {"etag_206_other_validator",
         {old_etag, {}},
         [](httplib::Response& res) {
             send(res, new_content(), {new_etag, {}}, 206, break_at, rest_range());
         },
         {{range, old_etag}, whole},
         &new_content()},
        {"etag_206_no_validator",
         {old_etag, {}},
         [](httplib::Response& res) { send(res, new_content(), {}, 206, break_at, rest_range()); },
         {{range, old_etag}, whole},
         &new_content()},
        {"etag_206_wrong_content_range",
         {old_etag, {}},
         [](httplib::Response& res) {
             send(res, new_content(), {old_etag, {}}, 206, break_at - 1,
                  "bytes " + std::to_string(break_at - 1) + "-" + std::to_string(size - 1) + "/" +
                      std::to_string(size));
         },
         {{range, old_etag}, whole},
         &new_content()},
        {"last_modified_206_same_validator",
         {{}, old_date},
         [](httplib::Response& res) {
             send(res, old_content(), {{}, old_date}, 206, break_at, rest_range());
         },
         {{range, old_date}},
         &old_content()},
        {"last_modified_206_other_validator",
         {{}, old_date},
         [](httplib::Response& res) {
             send(res, new_content(), {{}, new_date}, 206, break_at, rest_range());
         },
         {{range, old_date}, whole},
         &new_content()},
        // A weak ETag may not be sent in If-Range: no validator.
        {"weak_etag_only_no_checkable_hash",
         {"W/\"old\"", {}},
         [](httplib::Response& res) { send(res, new_content(), {}); },
         {whole},
         &new_content()},
        {"no_validator_no_checkable_hash",
         {},
         [](httplib::Response& res) { send(res, new_content(), {}); },
         {whole},
         &new_content()},
        // The whole file's hash decides: the joined bytes never pass.
        {"no_validator_checkable_hash",
         {},
         [](httplib::Response& res) { send(res, new_content(), {}, 206, break_at, rest_range()); },
         {{range, std::nullopt}},
         nullptr,
         true},
    };
}

class ResumeAgainstChangedBytes : public ::testing::TestWithParam<Case> {};

TEST_P(ResumeAgainstChangedBytes, RecordsOneContentWholeOrNothing) {
    const Case& c = GetParam();
    SyncWorld world;
    std::mutex mutex;
    int served = 0;  // guarded by mutex
    nlohmann::json version = sync_test::stub_version(1, 1, "big.bin", size);
    if (c.checkable_hash) {
        Sha256 hash;
        hash.update(old_content());
        version["file_hash"] = hash.hex_digest().value();
    }
    const sync_test::StubApi api(
        nlohmann::json::array({sync_test::stub_server(1, "s")}),
        [&](std::uint64_t, std::uint32_t) -> sync_test::StubApi::Answer {
            return {200, sync_test::stub_page(nlohmann::json::array({version}), 1)};
        },
        [&](std::uint64_t, httplib::Response& res) {
            int nth = 0;
            {
                const std::lock_guard lock(mutex);
                nth = ++served;
            }
            if (nth == 1) {
                send(res, old_content(), c.first, 200, 0, std::nullopt, break_at);
            } else if (nth == 2) {
                c.answer(res);
            } else {
                send(res, new_content(), {new_etag, {}});
            }
            return true;
        });
    world.configure(api.base_url(), "token");

    ASSERT_EQ(world.run().errors, 1);
    ASSERT_EQ(sync_test::staged_parts_below(world.sync_folder).size(), 1U) << "kept";
    const std::size_t before = api.received().size();

    const SyncResult next = world.run();
    std::vector<Headers> requests;
    const auto received = api.received();
    for (std::size_t i = before; i < received.size(); ++i) {
        if (received[i].target.ends_with("/download")) {
            requests.emplace_back(received[i].header("range"), received[i].header("if-range"));
        }
    }
    EXPECT_EQ(requests, c.requests);
    const fs::path destination = world.sync_folder / "s/app/2024-05-01/big.bin";
    LocalDb db = world.db();
    if (c.recorded != nullptr) {
        EXPECT_EQ(next.errors, 0) << ::testing::PrintToString(world.log_lines());
        EXPECT_TRUE(is_version_synced(db, world.origin, 1));
        EXPECT_TRUE(sync_test::read_file(destination) == *c.recorded)
            << "the recorded file holds one content, whole";
    } else {
        EXPECT_EQ(next.errors, 1);
        EXPECT_TRUE(world.log_lines().back().find("Checksum mismatch") != std::string::npos)
            << world.log_lines().back();
        EXPECT_FALSE(is_version_synced(db, world.origin, 1));
        EXPECT_FALSE(fs::exists(destination));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryWayToAnswerARange, ResumeAgainstChangedBytes,
                         ::testing::ValuesIn(cases()),
                         [](const auto& row) { return std::string{row.param.name}; });

}  // namespace changed_bytes

}  // namespace
}  // namespace zv
