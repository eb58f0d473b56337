/*
 * Checks that a token can be stored as text that only the local key file opens, and that anything
 * else protected reads as absent. The fixture gives each test an empty store folder, and its
 * protector() builds a new object on each call, so protect and unprotect share nothing but the key
 * file on disk. The first protect makes that file; unprotect only reads it. Text without the
 * prefix passes through unchanged, while a key file that is damaged or open to others is refused
 * with an error and not replaced.
 */
#include "platform/token_protection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/scoped_data_folders.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view token = "eyJhbGciOiJIUzI1NiJ9.secret-bearer-token";

class TokenProtectionTest : public ::testing::Test {
  protected:
    // The store folder has to exist beforehand, because a protector does not make the folder of
    // its key file. folders_ is already built when this body runs, so folder() may be used here.
    TokenProtectionTest() { fs::create_directories(folder()); }

    [[nodiscard]] fs::path folder() const { return folders_.root() / "store"; }
    [[nodiscard]] fs::path key_file() const { return folder() / "token.key"; }
    [[nodiscard]] std::unique_ptr<TokenProtector> protector() const {
        return make_token_protector(key_file().string());
    }
    [[nodiscard]] std::string protect_ok(std::string_view plain) const {
        auto stored = protector()->protect(plain);
        EXPECT_TRUE(stored.has_value()) << stored.error();
        // After a failure the empty string lets the test run on to its own expectations and not
        // throw here.
        return stored.value_or("");
    }

  private:
    testing::ScopedDataFolders folders_;
};

TEST_F(TokenProtectionTest, RoundTripsThroughANewProtectorWithoutShowingTheToken) {
    for (const std::string_view plain : {token, std::string_view(""), std::string_view("ä ✓ \n")}) {
        const std::string stored = protect_ok(plain);
        EXPECT_TRUE(stored.starts_with("zvtok1:")) << stored;
        // An empty token is left out, since find("") succeeds at position 0 in any text.
        if (!plain.empty()) {
            EXPECT_EQ(stored.find(plain), std::string::npos);
        }
        EXPECT_EQ(protector()->unprotect(stored), std::string(plain));
    }
    // A fresh random nonce each time: equal tokens do not give equal texts.
    EXPECT_NE(protect_ok(token), protect_ok(token));
}

TEST_F(TokenProtectionTest, CreatesAPrivateKeyFileOnFirstProtectOnly) {
    // The prefix marks this as protected text, so it is not handed back as legacy text; with no
    // key to open it, the answer is empty.
    EXPECT_EQ(protector()->unprotect("zvtok1:AAAA"), std::nullopt);
    EXPECT_FALSE(fs::exists(key_file())) << "reading must not create a key";

    (void)protect_ok(token);
    struct stat info {};
    ASSERT_EQ(stat(key_file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    EXPECT_EQ(info.st_size, 32);
    // Only the key remains in the folder: no temporary files left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

TEST_F(TokenProtectionTest, PlainLegacyTextIsReturnedUnchanged) {
    // Near misses of the prefix: without its colon, in capitals, and after a space. The match is
    // exact and only at the very start.
    for (const char* legacy : {"eyJhbGciOi.plain", "", "zvtok1", "ZVTOK1:abc", " zvtok1:abc"}) {
        EXPECT_EQ(protector()->unprotect(legacy), std::string(legacy)) << legacy;
    }
}

TEST_F(TokenProtectionTest, ProtectedTextThatCannotBeOpenedReadsAsAbsent) {
    const std::string stored = protect_ok(token);
    std::string tampered = stored;
    // Swapping to B when the character is A, and to A otherwise, makes sure that the text really
    // changes.
    tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';

    const std::string other_folder = (folder() / "other").string();
    fs::create_directories(other_folder);
    const auto other_key = make_token_protector(other_folder + "/token.key");
    // This call creates the second key. Without it the later unprotect would fail for want of a
    // key, which proves nothing about a wrong one.
    ASSERT_TRUE(other_key->protect("x").has_value());

    EXPECT_EQ(protector()->unprotect(tampered), std::nullopt);
    EXPECT_EQ(protector()->unprotect(stored.substr(0, 20)), std::nullopt);
    EXPECT_EQ(protector()->unprotect("zvtok1:not base64!"), std::nullopt);
    EXPECT_EQ(protector()->unprotect("zvtok1:"), std::nullopt);
    EXPECT_EQ(other_key->unprotect(stored), std::nullopt) << "another key must not open it";

    fs::remove(key_file());
    EXPECT_EQ(protector()->unprotect(stored), std::nullopt);
}

TEST_F(TokenProtectionTest, RefusesAKeyFileOthersCouldRead) {
    const std::string stored = protect_ok(token);
    // The mode goes from 0600 to 0644. The key's bytes are still right, so both refusals below
    // come from the mode alone.
    fs::permissions(key_file(), fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::add);
    EXPECT_EQ(protector()->unprotect(stored), std::nullopt);
    const auto refused = protector()->protect(token);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              "Cannot protect token: " + key_file().string() + ": accessible to other users");
}

TEST_F(TokenProtectionTest, ReportsKeyFilesThatCannotBeUsed) {
    {
        // The stream is a temporary that closes at the end of this statement, so the five bytes
        // are on disk before the checks. The mode is then set to 0600, so that the refusal is
        // about the length and not about access.
        std::ofstream(key_file()) << "short";
        fs::permissions(key_file(), fs::perms::owner_read | fs::perms::owner_write);
        const auto damaged = protector()->protect(token);
        ASSERT_FALSE(damaged.has_value());
        EXPECT_EQ(damaged.error(),
                  "Cannot protect token: " + key_file().string() + ": damaged key file");
        EXPECT_EQ(fs::file_size(key_file()), 5U) << "a damaged key is never overwritten";
    }
    const std::string missing_folder = (folder() / "gone" / "token.key").string();
    const auto no_folder = make_token_protector(missing_folder)->protect(token);
    ASSERT_FALSE(no_folder.has_value());
    EXPECT_EQ(no_folder.error(),
              "Cannot protect token: " + missing_folder + ": No such file or directory");
}

TEST_F(TokenProtectionTest, ConcurrentFirstProtectsAgreeOnOneKey) {
    // Several processes (here: threads with their own protectors) may sign in
    // at once on a fresh machine; every text must open with the key that stays.
    constexpr int writers = 8;
    // Sized in advance so that each thread writes only its own element; nothing is moved while
    // they run and no lock is needed.
    std::vector<std::string> stored(writers);
    std::vector<std::thread> threads;
    threads.reserve(writers);
    for (int i = 0; i < writers; ++i) {
        threads.emplace_back([this, i, &stored] {
            auto text = protector()->protect(token);
            // The word has no prefix, so unprotect returns it unchanged and the comparison with
            // the token fails visibly.
            stored[static_cast<std::size_t>(i)] = text.value_or("failed");
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const std::string& text : stored) {
        EXPECT_EQ(protector()->unprotect(text), std::string(token));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace zv
