#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zv {

// Name of the hidden temporary file a download of `version_id` is written to,
// inside the destination folder, before it is renamed over its final name.
// Example: ".zorvane-partial-42.tmp".
[[nodiscard]] std::string partial_download_name(std::uint64_t version_id);

// True when `file_name` (a name, not a path) is such a temporary file.
[[nodiscard]] bool is_partial_download_name(std::string_view file_name);

}  // namespace zv
