#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace zv {

// How many names an answer lists of a group of files; the count is whole.
inline constexpr std::size_t max_listed_names = 100;

// A group of files as the local checks answer it: {"count", "files"}, the
// first max_listed_names paths in the order they were added.
struct ListedFiles {
    std::int64_t count = 0;
    nlohmann::ordered_json files = nlohmann::ordered_json::array();

    void add(const std::string& path) {
        ++count;
        if (files.size() < max_listed_names) {
            files.push_back(path);
        }
    }
    [[nodiscard]] nlohmann::ordered_json to_json() const {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        out["count"] = count;
        out["files"] = files;
        return out;
    }
};

// The threads a check of every recorded file reads with: one per core, and no
// more than the disk feeds.
[[nodiscard]] unsigned file_check_threads();

}  // namespace zv
