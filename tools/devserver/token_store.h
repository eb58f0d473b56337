#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

// Bearer tokens issued at sign-in, each valid until its expiry or its revocation.
// Not thread-safe: the server guards it with its own lock.

namespace zv::devserver {

class TokenStore {
  public:
    using Clock = std::chrono::system_clock;

    explicit TokenStore(std::uint32_t lifetime_seconds) : lifetime_(lifetime_seconds) {}

    struct Issued {
        std::string token;       // 64 lower-case hex characters from a CSPRNG
        std::string expires_at;  // UTC, "YYYY-MM-DDTHH:MM:SSZ"
    };
    // REQUIRES: sodium_init() has succeeded.
    [[nodiscard]] Issued issue(Clock::time_point now);

    // True when `token` was issued, is not revoked and `now` is before its expiry.
    // Expired tokens are forgotten on the way.
    [[nodiscard]] bool valid(const std::string& token, Clock::time_point now);

    void revoke(const std::string& token) { expiry_.erase(token); }

  private:
    std::chrono::seconds lifetime_;
    std::map<std::string, Clock::time_point> expiry_;
};

}  // namespace zv::devserver
