#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

// Name of the hidden temporary file a download of `version_id` is written to,
// inside the destination folder, before it takes its final name.
// Example: ".zorvane-partial-42.tmp". The name depends only on the version, so
// a later run finds what an interrupted one left.
[[nodiscard]] std::string partial_download_name(std::uint64_t version_id);

// True when `file_name` (a name, not a path) is such a temporary file.
[[nodiscard]] bool is_partial_download_name(std::string_view file_name);

// The version id in such a name; nullopt for any other name and for digits
// beyond 64 bits.
[[nodiscard]] std::optional<std::uint64_t> partial_download_version(std::string_view file_name);

}  // namespace zv
