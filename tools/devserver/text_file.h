#pragma once

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace zv::devserver {

// The whole content of the file at `path`; nullopt when it cannot be opened.
[[nodiscard]] inline std::optional<std::string> read_text_file(const std::string& path) {
    const std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace zv::devserver
