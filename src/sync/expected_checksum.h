#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv {

// A version's `file_hash` when it is a SHA-256 the download can be checked
// against: 64 hex digits in either case, optionally preceded by "sha256:" (the
// prefix in any case). Every other form (another length, a character that is
// not a hex digit, an empty text, another algorithm's prefix) is not checkable:
// the version is then recorded with its file_hash unchecked.
class ExpectedChecksum {
  public:
    [[nodiscard]] static std::optional<ExpectedChecksum> from_file_hash(std::string_view file_hash);

    // Whether `actual_hex` (lower-case hex, as Sha256 gives it) is this digest.
    [[nodiscard]] bool matches(std::string_view actual_hex) const;

    // "Checksum mismatch: expected {expected}, got {actual}": the expected
    // digest as the server wrote it without its "sha256:" prefix (its case
    // kept, so that it can be found in the server's own records), the actual
    // one in lower-case hex.
    [[nodiscard]] std::string mismatch_text(std::string_view actual_hex) const;

  private:
    explicit ExpectedChecksum(std::string_view as_written) : as_written_(as_written) {}

    std::string as_written_;  // the 64 digits, case as sent
};

}  // namespace zv
