/*
 * Builds and parses the file names of download parts, in the form id, dash, 16 hex digits, suffix.
 * Writer and parser share part_suffix and key_digits, so a change of format has to reach both.
 * Nothing here holds state or touches the disk.
 */
#include "sync/staging_names.h"

#include <charconv>

#include "api/ascii_case.h"

namespace zv {

namespace {

constexpr std::string_view staging_name = ".zorvane-staging";
constexpr std::string_view part_suffix = ".part";
constexpr std::size_t key_digits = 16;

// FNV-1a: stable across builds and processes (std::hash is neither), and
// enough to tell the destinations of one version apart.
std::uint64_t destination_key(std::string_view destination) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : destination) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

// Lower case only, matching the alphabet staged_part_name writes; a name with "A" to "F" in its
// key is not taken for a part.
bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

std::string_view staging_folder_name() {
    return staging_name;
}

bool is_staging_folder_name(std::string_view name) {
    return equals_ignoring_case(name, staging_name);
}

std::string staged_part_name(std::uint64_t version_id, std::string_view destination) {
    constexpr std::string_view hex = "0123456789abcdef";
    std::string name = std::to_string(version_id);
    name += '-';
    const std::uint64_t key = destination_key(destination);
    // Goes from the highest four bits (shift 60) down to the lowest (shift 0), so leading zeros
    // are kept and the key has a fixed width the parser can check.
    for (std::size_t digit = key_digits; digit-- > 0;) {
        name += hex[(key >> (4 * digit)) & 0xFU];
    }
    name += part_suffix;
    return name;
}

std::optional<std::uint64_t> staged_part_version(std::string_view file_name) {
    if (!file_name.ends_with(part_suffix)) {
        return std::nullopt;
    }
    file_name.remove_suffix(part_suffix.size());
    const std::size_t dash = file_name.rfind('-');
    // For "42-5c1b0e7d3a9f8e21" the dash is at 2 and the size is 19, leaving 19 - 2 - 1 = 16
    // digits. A dash at 0 would mean an empty id.
    if (dash == std::string_view::npos || dash == 0 || file_name.size() - dash - 1 != key_digits) {
        return std::nullopt;
    }
    for (const char c : file_name.substr(dash + 1)) {
        if (!is_hex_digit(c)) {
            return std::nullopt;
        }
    }
    const std::string_view digits = file_name.substr(0, dash);
    std::uint64_t version_id = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), version_id);
    // from_chars stops without an error at the first non-digit, so the end is compared too: "4x"
    // would otherwise pass as 4.
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return version_id;
}

}  // namespace zv
