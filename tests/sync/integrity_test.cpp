// Every download checked against the version's file_hash when that is a
// SHA-256: which forms are checked, what a mismatch does, and the setting that
// turns the check off.

#include <gtest/gtest.h>
#include <httplib.h>

#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/config.h"
#include "store/records.h"
#include "support/scoped_data_folders.h"
#include "sync/direct_blocks.h"
#include "sync/download_file.h"
#include "sync/expected_checksum.h"
#include "sync/sha256.h"
#include "sync/stub_api.h"
#include "sync/sync_world.h"

namespace zv {
namespace {

using sync_test::make_server;
using sync_test::make_version;
using sync_test::StubApi;
using sync_test::SyncWorld;

// If no digest can be had, the result is an empty string, which equals no 64-digit digest, so a
// comparison fails instead of throwing.
std::string sha256_of(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.hex_digest().value_or("");
}

// Works on its own copy of the text. The cast to unsigned char matters because std::toupper is
// undefined for negative values, which a plain char can hold. Digits pass through unchanged, so
// the result is still the same hash.
std::string upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

TEST(Sha256, KnownDigestsAndAStreamHashedAsItIsWritten) {
    EXPECT_EQ(sha256_of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // Uneven pieces through the page cache (gathered, and written as they
    // came), across the edges of its blocks, a stream of one block or less
    // and one just beyond; and files written past the cache from their
    // start, or from their 8th MiB when no length is known, with a tail.
    struct Stream {
        std::uint64_t size;
        std::optional<std::uint64_t> expected;  // expect_size(); nullopt: never called
    };
    constexpr std::uint64_t mib = 1ULL << 20;
    const testing::ScopedDataFolders folders;
    // One pool of blocks is shared by the streams that state their size, so each of them also
    // starts with blocks that an earlier file may have used.
    const auto blocks = std::make_shared<DirectBlocks>(2);
    // The sizes sit on and beside the 1 MiB edges: 3'500'017 is three whole MiB and 354'289 bytes,
    // and 9 * mib + 5 ends in a tail of 5 bytes.
    for (const Stream stream :
         {Stream{3'500'017, 3'500'017}, Stream{mib, mib}, Stream{mib + 1, mib + 1},
          Stream{1000, 1000}, Stream{0, 0}, Stream{9 * mib + 5, 9 * mib + 5},
          Stream{9 * mib + 5, std::nullopt}}) {
        const std::uint64_t size = stream.size;
        const std::string content = devserver::version_content(9, size);
        // The name comes from the size alone, so both streams of 9 MiB + 5 bytes go to
        // "hashed-9437189". Their bytes are the same too, since the content depends only on the id
        // and the size.
        const std::string path = (folders.root() / ("hashed-" + std::to_string(size))).string();
        auto file = DownloadFile::create(path, 9);
        ASSERT_TRUE(file) << file.error().text;
        // The size is announced before the first write. The stream without one skips the call, so
        // its file has to manage without knowing how much will come.
        if (stream.expected) {
            file->expect_size(*stream.expected, blocks);
        }
        file->hash_as_written(Sha256{});
        // The pieces grow as 1, 10, 37, 118 and so on, starting at offsets 0, 1, 11 and 48. The
        // step must add the old piece to the offset before working out the next one, or bytes
        // would be skipped. substr() shortens the last piece to what is left. An empty content
        // never enters the loop, so its digest is that of no bytes.
        for (std::size_t at = 0, piece = 1; at < content.size();
             at += piece, piece = piece * 3 + 7) {
            ASSERT_TRUE(file->write(std::string_view(content).substr(at, piece)));
        }
        // The digest is asked for before flush(), so it must cover every byte given to write(),
        // including any that have not been flushed yet.
        EXPECT_EQ(file->hex_digest(), devserver::version_hash(9, size)) << size;
        ASSERT_TRUE(file->flush());
        ASSERT_TRUE(file->publish());
        // Comparing to true makes a failure print two booleans and the size instead of megabytes
        // of content.
        EXPECT_EQ(sync_test::read_file(path) == content, true) << size;
    }
}

TEST(ExpectedChecksum, OnlyA64DigitHexSha256IsChecked) {
    const std::string hex = sha256_of("abc");
    struct Case {
        std::string file_hash;
        bool checked;
    };
    // The forms on either side of the rule: 63 and 65 digits both fail, and so does a single
    // character that is not hex at the right length. The prefix is taken in either case, but
    // "sha1:" is refused even with 64 good digits after it, and a leading space is not trimmed.
    const Case cases[] = {
        {hex, true},
        {upper(hex), true},
        {"sha256:" + hex, true},
        {"SHA256:" + upper(hex), true},
        {hex.substr(0, 63), false},
        {hex + "0", false},
        {"g" + hex.substr(1), false},
        {"", false},
        {"sha256:", false},
        {"md5:" + hex.substr(0, 32), false},
        {"sha1:" + hex, false},
        {" " + hex, false},
    };
    for (const Case& c : cases) {
        const auto expected = ExpectedChecksum::from_file_hash(c.file_hash);
        EXPECT_EQ(expected.has_value(), c.checked) << c.file_hash;
        if (expected) {
            // The digest is given in lower case even for the upper-case forms, so the comparison
            // has to ignore case. A real digest of other content must still be refused.
            EXPECT_TRUE(expected->matches(hex)) << c.file_hash;
            EXPECT_FALSE(expected->matches(sha256_of("abd"))) << c.file_hash;
        }
    }
    // The text shows the expected digits in the case they came in, without the prefix, and repeats
    // the actual digest as given, even one as short as "00ff".
    EXPECT_EQ(ExpectedChecksum::from_file_hash("sha256:" + upper(hex))->mismatch_text("00ff"),
              "Checksum mismatch: expected " + upper(hex) + ", got 00ff");
}

// One listed version per hash form and content: the form as the server wrote
// it, and whether the server then sends other bytes than it hashed.
struct FormCase {
    const char* form;
    // Turns the true digest into what the server lists. A plain function pointer is enough because
    // the lambdas in the table capture nothing; one with a capture would not convert to it.
    std::string (*file_hash)(const std::string& true_hex);
    // Whether a download listed with this form is compared with its hash. If it is not, damaged
    // bytes are accepted.
    bool checked;
};

// Each form is listed twice by SetUp(), intact and then damaged, so a new row adds two versions.
// "not_hex" keeps all 64 characters and "wrong_length" keeps only hex digits, so each breaks just
// one condition.
const FormCase form_cases[] = {
    {"lower", [](const std::string& h) { return h; }, true},
    {"upper", [](const std::string& h) { return upper(h); }, true},
    {"prefixed", [](const std::string& h) { return "sha256:" + h; }, true},
    {"wrong_length", [](const std::string& h) { return h.substr(0, 62); }, false},
    {"not_hex", [](const std::string& h) { return "z" + h.substr(1); }, false},
    {"empty", [](const std::string&) { return std::string(); }, false},
};

// Lists versions 1 to 12, two for each form: odd ids are sent intact and even ids damaged. Version
// 6, for example, is the damaged one with the "sha256:" prefix. The three that must be refused are
// 2, 4 and 6.
class HashForms : public ::testing::Test {
  protected:
    struct Listed {
        std::string file_hash;
        bool damaged = false;
        bool checked = false;
    };

    void SetUp() override {
        nlohmann::json versions = nlohmann::json::array();
        std::uint64_t id = 0;
        for (const FormCase& form : form_cases) {
            for (const bool damaged : {false, true}) {
                ++id;
                // The hash is taken from the intact content even for a damaged version, so the two
                // differ only in what the stub sends later.
                const std::string hash = form.file_hash(sha256_of(content(id)));
                // The map is filled completely before the stub is created below. Its threads read
                // the map without a lock, so nothing may change it after that.
                listed[id] = Listed{hash, damaged, form.checked};
                nlohmann::json version = sync_test::stub_version(
                    id, 1, std::string(form.form) + (damaged ? "-damaged" : "-intact"));
                version["file_hash"] = hash;
                // Flipping a bit keeps the length, so the listed size is right for damaged
                // versions as well and only the hash can reveal the damage.
                version["file_size"] = content(id).size();
                versions.push_back(version);
            }
        }
        // The version list is captured by copy because the stub outlives this function, where the
        // list is a local. The fixture is captured by pointer, so it must outlive the stub.
        api = std::make_unique<StubApi>(
            nlohmann::json::array({sync_test::stub_server(1, "s")}),
            [versions](std::uint64_t, std::uint32_t) -> StubApi::Answer {
                return {200, sync_test::stub_page(versions, 1)};
            },
            [this](std::uint64_t version_id, httplib::Response& res) {
                std::string sent = content(version_id);
                if (listed.at(version_id).damaged) {
                    // Index 3 is the first "t" of "content", which becomes "T": version 2 is sent
                    // as "conTent of 2". The test repeats this flip to predict the digest in the
                    // log, so the two must change together.
                    sent[3] ^= 0x20;  // one bit flipped on the way
                }
                res.set_content(sent, "application/octet-stream");
                return true;
            });
        world.configure(api->base_url(), "token");
    }

    // Used by the listing, the stub's answers and the test's expectations alike, so that they
    // agree without storing the bytes.
    static std::string content(std::uint64_t id) { return "content of " + std::to_string(id); }

    // Reads what the runs have recorded, keyed by version id. A failed query throws from value()
    // and so fails the test instead of looking like an empty list.
    std::map<std::uint64_t, SyncedFile> rows() const {
        LocalDb db = world.db();
        std::map<std::uint64_t, SyncedFile> by_version;
        auto listed_rows = list_synced_files(db, -1, 0, std::nullopt);
        for (SyncedFile& row : listed_rows.value()) {
            by_version[static_cast<std::uint64_t>(row.version_id)] = std::move(row);
        }
        return by_version;
    }

    SyncWorld world;
    std::map<std::uint64_t, Listed> listed;  // by version id; read by the stub's threads
    // Declared after the map its callbacks read. Members are destroyed in reverse order, so the
    // stub goes first.
    std::unique_ptr<StubApi> api;
};

TEST_F(HashForms, DamageIsCaughtWhereTheHashIsASha256AndRecordedUncheckedElsewhere) {
    const SyncResult first = world.run();
    std::vector<std::string> expected_lines;
    std::size_t failures = 0;
    for (const auto& [id, version] : listed) {
        if (version.checked && version.damaged) {
            ++failures;
            std::string sent = content(id);
            sent[3] ^= 0x20;
            // The message carries the bare digits in the server's own case, so the seven
            // characters of "sha256:" are cut off while the upper-case form stays as it is.
            const std::string written = version.file_hash.starts_with("sha256:")
                                            ? version.file_hash.substr(7)
                                            : version.file_hash;
            expected_lines.push_back("[sync] Download failed for version " + std::to_string(id) +
                                     ": Checksum mismatch: expected " + written + ", got " +
                                     sha256_of(sent) + "\n");
        }
    }
    // With the table above this is 3 errors and 9 downloads out of 12 versions.
    EXPECT_EQ(first.errors, static_cast<std::int64_t>(failures));
    EXPECT_EQ(first.files_downloaded, static_cast<std::int64_t>(listed.size() - failures));
    auto lines = world.log_lines();
    // Both lists are sorted so that the order in which the downloads fail does not matter.
    // Comparing the whole log also shows that the unchecked forms add no line of their own.
    std::sort(lines.begin(), lines.end());
    std::sort(expected_lines.begin(), expected_lines.end());
    EXPECT_EQ(lines, expected_lines);

    const auto recorded = rows();
    for (const auto& [id, version] : listed) {
        SCOPED_TRACE("version " + std::to_string(id));
        const bool refused = version.checked && version.damaged;
        // An assertion rather than an expectation: if a row were missing, the at() calls below
        // would throw.
        ASSERT_EQ(recorded.contains(id), !refused);
        if (!refused) {
            EXPECT_EQ(recorded.at(id).file_hash, version.file_hash) << "as the server wrote it";
            // Only the sizes are compared, because a damaged version with an unchecked hash is
            // stored with its flipped bit and differs from content(id).
            EXPECT_EQ(sync_test::read_file(recorded.at(id).local_path).size(), content(id).size());
        }
    }
    // Nothing of a refused download is left, not even its temporary file.
    EXPECT_EQ(sync_test::files_below(world.sync_folder).size(), listed.size() - failures);
    EXPECT_TRUE(sync_test::staged_parts_below(world.sync_folder).empty());
    {
        LocalDb db = world.db();
        EXPECT_FALSE(get_config(db, config_key::last_sync_time).has_value())
            << "the refused versions must be offered again";
        ASSERT_TRUE(set_config(db, config_key::verify_downloads, "false"));
    }

    // With the check turned off, the next run takes what the server sends.
    const SyncResult unchecked = world.run();
    EXPECT_EQ(unchecked.errors, 0);
    // Only the three refused versions are fetched. The nine already recorded are not downloaded
    // again, although no last sync time was saved.
    EXPECT_EQ(unchecked.files_downloaded, static_cast<std::int64_t>(failures));
    EXPECT_EQ(rows().size(), listed.size());
}

// A newer version whose content does not match its hash never replaces the
// good file an earlier version left at the same destination.
TEST(Integrity, AMismatchLeavesTheEarlierGoodFileAndIsOfferedAgain) {
    SyncWorld world;
    // Both versions share the server, the database and the file name, so they compete for the same
    // destination.
    const auto one = make_version(1, 1, "a", "dump.sql", 30000);
    const auto two = make_version(2, 1, "a", "dump.sql", 50000);
    world.start_server({{make_server(1, "s")}, {one}});
    ASSERT_EQ(world.run().files_downloaded, 1);
    const auto path = world.sync_folder / "s/a/2024-05-01/dump.sql";
    const std::string good = devserver::version_content(1, 30000);
    ASSERT_EQ(sync_test::read_file(path), good);
    std::string since;
    {
        LocalDb db = world.db();
        since = get_config(db, config_key::last_sync_time).value_or("");
        // The server's clock and ours are not compared in this test.
        ASSERT_TRUE(delete_config(db, config_key::last_sync_time));
    }

    world.server->set_data({{make_server(1, "s")}, {one, two}});
    devserver::Faults faults;
    // Here the bytes arrive whole and the announced hash is wrong, the reverse of the damage in
    // HashForms. The log therefore shows the true digest as the one that was got.
    faults.wrong_hash_versions = {2};
    world.server->set_faults(faults);
    const SyncResult failed = world.run();
    EXPECT_EQ(failed, (SyncResult{0, 0, 1, "Downloaded 0 file(s) (0 B) \u2014 1 error(s)"}));
    // Rebuilds the hash the server announces under this fault: the last digit becomes "0", or "1"
    // if it already was "0", so it always differs from the true one.
    std::string wrong = devserver::version_hash(2, 50000);
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    EXPECT_EQ(world.log_lines(), std::vector<std::string>{
                                     "[sync] Download failed for version 2: Checksum mismatch: "
                                     "expected " +
                                     wrong + ", got " + devserver::version_hash(2, 50000) + "\n"});
    EXPECT_EQ(sync_test::read_file(path), good);
    // The listing must hold the first version's file alone: no "(v2)" file and no temporary one.
    EXPECT_EQ(sync_test::files_below(world.sync_folder),
              std::vector<std::string>{"s/a/2024-05-01/dump.sql"});
    {
        LocalDb db = world.db();
        EXPECT_FALSE(is_version_synced(db, world.origin, 2));
        // The value was deleted before this run, so finding none shows that a run with an error
        // did not save a new one. Version 2 can then be offered again.
        EXPECT_FALSE(get_config(db, config_key::last_sync_time).has_value());
    }

    // Then it arrives beside the earlier version's file, which stays whole.
    world.server->set_faults({});
    EXPECT_EQ(world.run().files_downloaded, 1);
    // The first version already holds dump.sql, so the second gets its version number before the
    // extension.
    EXPECT_EQ(sync_test::read_file(path.parent_path() / "dump (v2).sql"),
              devserver::version_content(2, 50000));
    EXPECT_EQ(sync_test::read_file(path), good);
}

}  // namespace
}  // namespace zv
