#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace zv {

// The SHA-256 of a byte stream handed over in pieces, in order. OpenSSL's
// libcrypto does the work, with the processor's SHA instructions where it has
// them (about 1.5 GB/s on one core), so hashing keeps up with a fast download.
//
// Failure text of hex_digest(): "Checksum error: cannot compute SHA-256" (the
// library could not set up or run the digest; only out of memory in practice).
// Not thread-safe; move-only (owns the library's state).
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // Adds the next piece of the stream.
    void update(std::string_view bytes);

    // The digest of everything added so far as 64 lower-case hex digits. Ends
    // the stream: call once.
    [[nodiscard]] std::expected<std::string, std::string> hex_digest();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zv
