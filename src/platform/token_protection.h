#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

// Protects the bearer token at rest so that only the signed-in user of this
// machine can recover it, and the database file alone never shows it.
//
// The protected text carries a version prefix; text without it is taken as a
// plain value left by an earlier installation and is returned unchanged.
// Implementations never log or print the token. Safe to use from any thread.
class TokenProtector {
  public:
    virtual ~TokenProtector() = default;

    // Gives the protected text to store for `plain`.
    // Failure texts: "Cannot protect token: " + the system's description.
    [[nodiscard]] virtual std::expected<std::string, std::string> protect(
        std::string_view plain) const = 0;

    // Gives the plain token for a stored text: protected text is opened, plain
    // legacy text is returned as it is; text that fails to open gives nullopt.
    [[nodiscard]] virtual std::optional<std::string> unprotect(std::string_view stored) const = 0;
};

// The platform's protector whose per-user secret lives in `key_file_path`
// (Linux: a random key in a file of mode 0600, created on first protect).
[[nodiscard]] std::unique_ptr<TokenProtector> make_token_protector(std::string key_file_path);

}  // namespace zv
