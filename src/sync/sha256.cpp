/*
 * Hashes a stream piece by piece through an OpenSSL digest context held in State. A failure during
 * setup or update is remembered in State::failed and comes out only in hex_digest(), so callers
 * check for errors once, at the end.
 */
#include "sync/sha256.h"

#include <openssl/evp.h>

#include <array>

namespace zv {

struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
    bool failed = false;

    State() : context(EVP_MD_CTX_new()) {
        failed = context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1;
    }
    // EVP_MD_CTX_free accepts null, so a failed allocation needs no special case.
    ~State() { EVP_MD_CTX_free(context); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

// These members are defined here because State is incomplete in the header, and unique_ptr needs
// the full type to delete it. A moved-from object has no state left and must not be updated or
// asked for its digest.
Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
    if (!state_->failed && !bytes.empty() &&
        EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1) {
        state_->failed = true;
    }
}

std::expected<std::string, std::string> Sha256::hex_digest() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (state_->failed || EVP_DigestFinal_ex(state_->context, digest.data(), &length) != 1) {
        state_->failed = true;
        return std::unexpected(std::string{"Checksum error: cannot compute SHA-256"});
    }
    constexpr std::string_view digits = "0123456789abcdef";
    std::string hex;
    hex.reserve(std::size_t{2} * length);
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte comes first: 0xAF becomes "af".
        hex += digits[digest[i] >> 4U];
        hex += digits[digest[i] & 0x0FU];
    }
    return hex;
}

}  // namespace zv
