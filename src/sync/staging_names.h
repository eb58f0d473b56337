#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

// The names of the agent's own files below the sync folder. A download is
// written into a staging folder (StagingFolders) and renamed into its
// destination only when complete; nothing of the agent's ever lies at a name
// a listed version could take, so a listed name that looks like one of these
// is just a name.

// The staging folder's name. The layout never produces it at any level
// (safe_component defuses it in any letter case, since some file systems
// ignore case), so it holds only what the agent put there. This is the one
// place where it is chosen: a platform whose names follow other rules
// chooses its own here.
[[nodiscard]] std::string_view staging_folder_name();

// True when `name` is the staging folder's name, letter case ignored. Pure.
[[nodiscard]] bool is_staging_folder_name(std::string_view name);

// The file inside the staging folder that a download of `version_id` into
// `destination` (the destination's path as text) is written to:
// "{version_id}-{16 hex digits}.part", the digits a hash of the destination.
// The same for every attempt, so a later run finds what an interrupted one
// kept; another one for another destination, so that a part kept for one
// file is never continued into another. Example: "42-5c1b0e7d3a9f8e21.part".
// Pure.
[[nodiscard]] std::string staged_part_name(std::uint64_t version_id, std::string_view destination);

// The version id in such a name; nullopt for any other name, and for digits
// beyond 64 bits. Pure.
[[nodiscard]] std::optional<std::uint64_t> staged_part_version(std::string_view file_name);

}  // namespace zv
