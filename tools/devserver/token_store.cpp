/*
 * Issues random tokens and keeps each with its expiry in one map, where valid looks them up and
 * revoke erases them.
 */
#include "token_store.h"

#include <sodium.h>

#include <array>
#include <ctime>

namespace zv::devserver {

TokenStore::Issued TokenStore::issue(Clock::time_point now) {
    std::array<unsigned char, 32> raw{};
    randombytes_buf(raw.data(), raw.size());
    // sodium_bin2hex also writes a closing NUL, so 32 bytes need 65 characters; pop_back then
    // leaves 64.
    std::string token(raw.size() * 2 + 1, '\0');
    sodium_bin2hex(token.data(), token.size(), raw.data(), raw.size());
    token.pop_back();

    const Clock::time_point expiry = now + lifetime_;
    const std::time_t t = Clock::to_time_t(expiry);
    std::tm utc{};
    gmtime_r(&t, &utc);
    std::array<char, 32> text{};
    const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &utc);

    expiry_[token] = expiry;
    return {token, std::string(text.data(), length)};
}

bool TokenStore::valid(const std::string& token, Clock::time_point now) {
    const auto it = expiry_.find(token);
    if (it == expiry_.end()) {
        return false;
    }
    // The expiry instant itself counts as expired, so a lifetime of 0 fails at once.
    if (now >= it->second) {
        expiry_.erase(it);
        return false;
    }
    return true;
}

}  // namespace zv::devserver
