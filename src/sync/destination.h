#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zv {

// The pieces of one version's local destination, as the server sent them.
struct DestinationParts {
    std::string_view server_name;
    std::string_view app_name;
    std::string_view created_at;
    std::string_view file_name;
    // Makes a shortened name unique (fit_component).
    std::uint64_t version_id = 0;
};

// The four components of a destination below the sync folder: server, app
// and date folders, then the file name; each one safe (safe_component) and
// at most max_component_bytes long (fit_component).
struct DestinationLayout {
    std::array<std::string, 3> folders;
    std::string file_name;
};

// The longest name a file system commonly keeps for one component.
inline constexpr std::size_t max_component_bytes = 255;

// `name` with " (v{version_id})" before its extension (the last ".", when
// that is not the first byte and leaves at most 32 bytes after it), the rest
// cut at a whole UTF-8 character so the result is at most
// max_component_bytes long. Example: "same.sql", 7 gives "same (v7).sql".
// Used for a second version that would take an existing version's name, and
// for names too long to keep.
[[nodiscard]] std::string versioned_name(std::string_view name, std::uint64_t version_id);

// `name` unchanged when it is at most max_component_bytes long, otherwise
// versioned_name(name, version_id).
[[nodiscard]] std::string fit_component(std::string_view name, std::uint64_t version_id);

// The date folder of a version: the first ten bytes of `created_at` (the date
// part, as in 2024-05-01) when it is at least ten bytes long and the tenth byte
// ends a UTF-8 character; otherwise "unknown-date". Not passed through
// sanitize_name; safe_component is applied on top by destination_path.
[[nodiscard]] std::string date_folder(std::string_view created_at);

// Makes one path component unable to lead outside its parent folder:
//   "/" and NUL become "_" (a "/" would add levels or make the path absolute,
//   and no file name can hold a NUL);
//   an empty component becomes "_";
//   "." becomes "_." and ".." becomes "_.." (the same text, visibly defused);
//   the staging folder's name (staging_folder_name, in any letter case) gets
//   the same "_" before it, so that no listed name ever reaches the agent's
//   own files.
// Everything else stays unchanged.
[[nodiscard]] std::string safe_component(std::string_view component);

// The layout of one version: server, app and file pass through
// sanitize_name, the date through date_folder, and each of the four through
// safe_component and fit_component. Cannot fail.
[[nodiscard]] DestinationLayout destination_layout(const DestinationParts& parts);

// {sync folder}/{server}/{app}/{date}/{file} of a layout.
[[nodiscard]] std::string layout_path(std::string_view sync_folder,
                                      const DestinationLayout& layout);

// The layout's three folders joined with "/" (for messages).
[[nodiscard]] std::string layout_folder_text(const DestinationLayout& layout);

// layout_path of destination_layout: the result always lies inside
// `sync_folder` (or, for an empty sync folder, below the current folder).
[[nodiscard]] std::string destination_path(std::string_view sync_folder,
                                           const DestinationParts& parts);

}  // namespace zv
