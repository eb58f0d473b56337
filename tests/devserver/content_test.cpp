/*
 * Compares the generated backup content with its definition byte by byte, and the reported hashes
 * with SHA-256 digests taken here over the whole content. Both tests build content from a number
 * that acts as the seed, so equal inputs must give equal bytes and another seed must give others.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <string>

#include "devserver/dev_server.h"

namespace zv::devserver {
namespace {

std::string sha256_hex(const std::string& bytes) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size());
    // sodium_bin2hex writes two digits a byte and a closing NUL: 65 characters for 32 bytes. The
    // NUL is then popped.
    std::string hex(digest.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    hex.pop_back();
    return hex;
}

// The fast block filler and the byte-wise definition must agree at every
// alignment, or a client test that checks bytes would blame the client.
TEST(Content, FillAgreesWithContentByteAtAnyOffset) {
    struct Case {
        std::uint64_t offset;
        std::size_t length;
    };
    // The last offset needs more than 32 bits, to catch a fill that narrows it.
    for (const Case c : {Case{0, 0}, Case{0, 1}, Case{0, 8}, Case{3, 5}, Case{3, 21}, Case{7, 64},
                         Case{1000001, 77}, Case{(1ULL << 33) + 5, 19}}) {
        std::string block(c.length, '\0');
        fill_content(42, c.offset, block.data(), block.size());
        for (std::size_t i = 0; i < c.length; ++i) {
            ASSERT_EQ(static_cast<std::uint8_t>(block[i]), content_byte(42, c.offset + i))
                << "offset " << c.offset << " byte " << i;
        }
    }
}

TEST(Content, HashIsSha256OfTheContentAndDiffersPerVersion) {
    ASSERT_GE(sodium_init(), 0);
    // Sizes around the streaming block boundary of 64 KiB.
    for (const std::uint64_t size : {0ULL, 1ULL, 65535ULL, 65536ULL, 65537ULL, 200000ULL}) {
        const std::string content = version_content(9, size);
        ASSERT_EQ(content.size(), size);
        EXPECT_EQ(version_hash(9, size), sha256_hex(content)) << "size " << size;
    }
    // The SHA-256 of no bytes at all, a constant that does not depend on the helper above.
    EXPECT_EQ(version_hash(9, 0),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_NE(version_content(1, 64), version_content(2, 64));
    EXPECT_EQ(version_content(1, 64), version_content(1, 64));
}

}  // namespace
}  // namespace zv::devserver
