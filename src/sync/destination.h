#pragma once

#include <string>
#include <string_view>

namespace zv {

// The pieces of one version's local destination, as the server sent them.
struct DestinationParts {
    std::string_view server_name;
    std::string_view app_name;
    std::string_view created_at;
    std::string_view file_name;
};

// The date folder of a version: the first ten bytes of `created_at` (the date
// part, as in 2024-05-01) when it is at least ten bytes long and the tenth byte
// ends a UTF-8 character; otherwise "unknown-date". Not passed through
// sanitize_name; safe_component is applied on top by destination_path.
[[nodiscard]] std::string date_folder(std::string_view created_at);

// Makes one path component unable to lead outside its parent folder:
//   "/" and NUL become "_" (a "/" would add levels or make the path absolute,
//   and no file name can hold a NUL);
//   an empty component becomes "_";
//   "." becomes "_." and ".." becomes "_.." (the same text, visibly defused).
// Everything else stays unchanged.
[[nodiscard]] std::string safe_component(std::string_view component);

// {sync folder}/{server}/{app}/{date}/{file}: server, app and file pass through
// sanitize_name, the date through date_folder, and each of the four through
// safe_component, so the result always lies inside `sync_folder` (or, for an
// empty sync folder, below the current folder). Cannot fail.
[[nodiscard]] std::string destination_path(std::string_view sync_folder,
                                           const DestinationParts& parts);

}  // namespace zv
