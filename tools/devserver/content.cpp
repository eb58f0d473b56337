#include <sodium.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "devserver/dev_server.h"

// Version content is a counter-mode generator: word k of a version is the
// splitmix64 finaliser of (version key + k * golden gamma). Any byte can be had
// without producing the ones before it, and one step yields 8 bytes, which keeps
// generation far above network speed.

namespace zv::devserver {
namespace {

constexpr std::uint64_t golden_gamma = 0x9E3779B97F4A7C15ULL;
constexpr std::size_t block_bytes = std::size_t{64} * 1024;

std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::uint64_t version_key(std::uint64_t version_id) {
    return mix(version_id ^ 0x5A6F7276616E6521ULL);
}

std::uint64_t content_word(std::uint64_t key, std::uint64_t word_index) {
    return mix(key + (word_index + 1) * golden_gamma);
}

// Content bytes are the words in little-endian order on every host.
void store_word(char* out, std::uint64_t w) {
    if constexpr (std::endian::native == std::endian::big) {
        w = std::byteswap(w);
    }
    std::memcpy(out, &w, sizeof w);
}

}  // namespace

std::uint8_t content_byte(std::uint64_t version_id, std::uint64_t index) {
    const std::uint64_t w = content_word(version_key(version_id), index / 8);
    return static_cast<std::uint8_t>(w >> (8 * (index % 8)));
}

void fill_content(std::uint64_t version_id, std::uint64_t offset, char* out, std::size_t length) {
    const std::uint64_t key = version_key(version_id);
    std::size_t done = 0;
    // Leading bytes up to a word boundary.
    while (done < length && (offset + done) % 8 != 0) {
        const std::uint64_t i = offset + done;
        out[done++] =
            static_cast<char>(static_cast<std::uint8_t>(content_word(key, i / 8) >> (8 * (i % 8))));
    }
    std::uint64_t word = (offset + done) / 8;
    while (length - done >= 8) {
        store_word(out + done, content_word(key, word++));
        done += 8;
    }
    if (done < length) {
        std::array<char, 8> tail{};
        store_word(tail.data(), content_word(key, word));
        std::memcpy(out + done, tail.data(), length - done);
    }
}

std::string version_content(std::uint64_t version_id, std::uint64_t size) {
    std::string content(static_cast<std::size_t>(size), '\0');
    fill_content(version_id, 0, content.data(), content.size());
    return content;
}

std::string version_hash(std::uint64_t version_id, std::uint64_t size) {
    if (sodium_init() < 0) {
        return {};
    }
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::string block(block_bytes, '\0');
    for (std::uint64_t offset = 0; offset < size;) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(block_bytes, size - offset));
        fill_content(version_id, offset, block.data(), n);
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(block.data()), n);
        offset += n;
    }
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256_final(&state, digest.data());
    std::string hex(digest.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    hex.pop_back();
    return hex;
}

}  // namespace zv::devserver
