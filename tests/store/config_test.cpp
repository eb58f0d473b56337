/*
 * Checks the key and value settings kept in the sync_config table, through the public calls and
 * through raw SQL on the same store. Values written with set_config are read back with get_config,
 * while direct queries show what really lies in the table. That difference matters for the desktop
 * token, which is stored in protected form and depends on a key file beside the database. Reads
 * answer "absent" for anything they cannot use, whereas writes and deletes report the database's
 * error. The interval readers are tested apart, since they need only a text and no store.
 */
#include "store/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "store_fixture.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

class ConfigTest : public testing::StoreTest {};

TEST_F(ConfigTest, SetReplacesGetReadsDeleteRemoves) {
    EXPECT_EQ(get_config(db(), config_key::server_url), std::nullopt);

    ASSERT_TRUE(set_config(db(), config_key::server_url, "https://one").has_value());
    ASSERT_TRUE(set_config(db(), config_key::server_url, "https://two").has_value());
    ASSERT_TRUE(set_config(db(), config_key::sync_path, "").has_value());
    // The second write to server_url replaced the first, so there is one row for the key. The
    // empty sync_path has a row too: an empty value is stored and is not the same as an absent
    // one.
    EXPECT_EQ(query("SELECT key, value FROM sync_config ORDER BY key"),
              (Rows{{"server_url", "https://two"}, {"sync_path", ""}}));
    EXPECT_EQ(get_config(db(), config_key::server_url), "https://two");
    EXPECT_EQ(get_config(db(), config_key::sync_path), "");
    EXPECT_EQ(get_config(db(), "SERVER_URL"), std::nullopt) << "keys are case-sensitive";

    ASSERT_TRUE(delete_config(db(), config_key::server_url).has_value());
    // Deleting is repeatable: a key that is already gone counts as success.
    EXPECT_TRUE(delete_config(db(), config_key::server_url).has_value()) << "absent key";
    EXPECT_EQ(get_config(db(), config_key::server_url), std::nullopt);
    EXPECT_EQ(get_config(db(), config_key::sync_path), "");
}

TEST_F(ConfigTest, ReadFailuresLookLikeAbsentWriteFailuresAreReported) {
    // A value of another storage type than text reads as absent.
    exec("INSERT INTO sync_config VALUES ('username', X'00ff')");
    EXPECT_EQ(get_config(db(), config_key::username), std::nullopt);

    exec("DROP TABLE sync_config");
    // With the table gone a read still gives nullopt, so a caller cannot tell a broken store from
    // an unset key. Only the write and the delete below carry the message.
    EXPECT_EQ(get_config(db(), config_key::username), std::nullopt);
    const auto set = set_config(db(), config_key::username, "ann");
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error(), "no such table: sync_config");
    const auto deleted = delete_config(db(), config_key::username);
    ASSERT_FALSE(deleted.has_value());
    EXPECT_EQ(deleted.error(), "no such table: sync_config");
}

TEST_F(ConfigTest, TokenIsStoredProtectedAndReadPlain) {
    const std::string token = "eyJhbGciOiJIUzI1NiJ9.the-bearer-token";
    ASSERT_TRUE(set_config(db(), config_key::desktop_token, token).has_value());
    ASSERT_TRUE(set_config(db(), config_key::server_url, "https://plain").has_value());
    EXPECT_EQ(get_config(db(), config_key::desktop_token), token);
    // The key file lies in the database's folder and exists once a token has been stored.
    EXPECT_TRUE(fs::exists(folders_.db_file().parent_path() / "token.key"));

    const Rows stored = query("SELECT value FROM sync_config WHERE key = 'desktop_token'");
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_TRUE(stored[0][0].starts_with("zvtok1:"));
    EXPECT_EQ(query("SELECT value FROM sync_config WHERE key = 'server_url'"),
              (Rows{{"https://plain"}}));

    // Another tool reading the files finds the plain token nowhere: not in the
    // database, not in its write-ahead log, and not after checkpointing.
    const fs::path file = folders_.db_file();
    // The first pass reads the files as the writes left them. The checkpoint then moves the log's
    // pages into the database file and truncates the log, and the second pass reads both again.
    for (int pass = 0; pass < 2; ++pass) {
        for (const fs::path& path : {file, fs::path(file.string() + "-wal")}) {
            EXPECT_EQ(testing::file_bytes(path).find(token), std::string::npos) << path;
        }
        exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
}

TEST_F(ConfigTest, TokenLegacyPlainAcceptedUnreadableAbsent) {
    exec("INSERT INTO sync_config VALUES ('desktop_token', 'legacy-plain-token')");
    // A value without the "zvtok1:" prefix is taken as a plain token and returned as it stands.
    EXPECT_EQ(get_config(db(), config_key::desktop_token), "legacy-plain-token");

    exec(
        "UPDATE sync_config SET value = 'zvtok1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA' "
        "WHERE key = 'desktop_token'");
    // The prefix marks this value as protected, but it cannot be opened, so it reads as absent and
    // the raw text is not handed out as a token.
    EXPECT_EQ(get_config(db(), config_key::desktop_token), std::nullopt);

    // A token protected here, whose key file is then lost, reads as absent.
    ASSERT_TRUE(set_config(db(), config_key::desktop_token, "tok").has_value());
    // The store stays open while the key file goes, so the next read must depend on the file and
    // not on a key remembered from the write.
    fs::remove(folders_.db_file().parent_path() / "token.key");
    EXPECT_EQ(get_config(db(), config_key::desktop_token), std::nullopt);
}

TEST(IntervalReaders, TakeDigitsWithOptionalPlusThatFitElse15) {
    struct Case {
        std::optional<std::string> text;
        std::uint32_t want32 = 0;
        std::uint64_t want64 = 0;
    };
    constexpr auto u32max = std::numeric_limits<std::uint32_t>::max();
    constexpr auto u64max = std::numeric_limits<std::uint64_t>::max();
    // Text that does not fit gives the default of 15, neither wrapped nor clamped, and each width
    // decides for itself: 4294967296 is one above the 32-bit maximum, so the first reader gives 15
    // and the second the number.
    const Case cases[] = {
        {"30", 30, 30},
        {"+30", 30, 30},
        {"007", 7, 7},
        {"0", 0, 0},
        {std::nullopt, 15, 15},
        {"", 15, 15},
        {"+", 15, 15},
        {"++30", 15, 15},
        {"-5", 15, 15},
        {"-0", 15, 15},
        {"30.5", 15, 15},
        {"abc", 15, 15},
        {" 30", 15, 15},
        {"30 ", 15, 15},
        {"0x1f", 15, 15},
        {"3\xd9\xa3", 15, 15},  // a non-ASCII digit
        {"4294967295", u32max, u32max},
        {"4294967296", 15, 4294967296ULL},
        {"99999999999", 15, 99999999999ULL},
        {"18446744073709551615", 15, u64max},
        {"18446744073709551616", 15, 15},
    };
    for (const Case& c : cases) {
        const std::string shown = c.text.value_or("(absent)");
        EXPECT_EQ(read_interval_minutes_u32(c.text), c.want32) << shown;
        EXPECT_EQ(read_interval_minutes_u64(c.text), c.want64) << shown;
    }
}

}  // namespace
}  // namespace zv
