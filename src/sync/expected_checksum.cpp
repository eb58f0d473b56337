/*
 * Decides whether a file hash can be checked and compares it with a computed one. The constructor
 * is private, so from_file_hash is the gate that lets matches and mismatch_text rely on 64 hex
 * digits.
 */
#include "sync/expected_checksum.h"

#include <algorithm>

#include "api/ascii_case.h"

namespace zv {

namespace {

constexpr std::string_view algorithm_prefix = "sha256:";
constexpr std::size_t hex_digits = 64;

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::optional<ExpectedChecksum> ExpectedChecksum::from_file_hash(std::string_view file_hash) {
    if (starts_with_ignoring_case(file_hash, algorithm_prefix)) {
        file_hash.remove_prefix(algorithm_prefix.size());
    }
    // Measured after the prefix is cut: 71 characters with "sha256:" pass as 64 do, and a bare
    // prefix leaves 0 and is refused.
    if (file_hash.size() != hex_digits ||
        !std::all_of(file_hash.begin(), file_hash.end(), is_hex_digit)) {
        return std::nullopt;
    }
    return ExpectedChecksum{file_hash};
}

bool ExpectedChecksum::matches(std::string_view actual_hex) const {
    return equals_ignoring_case(as_written_, actual_hex);
}

std::string ExpectedChecksum::mismatch_text(std::string_view actual_hex) const {
    std::string text = "Checksum mismatch: expected ";
    text += as_written_;
    text += ", got ";
    text += actual_hex;
    return text;
}

}  // namespace zv
