/*
 * Finds a content type by cutting the extension from the last segment of a path, lowering it and
 * scanning a fixed table for an equal entry.
 */
#include "shell/asset_types.h"

#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace zv {
namespace {

// Each value is a string literal, so the view handed out stays valid for the whole run. Keys must
// be lower case, since only the path's side is lowered.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> types{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"txt", "text/plain; charset=utf-8"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"webp", "image/webp"},
    {"woff2", "font/woff2"},
    {"woff", "font/woff"},
    {"ttf", "font/ttf"},
}};

}  // namespace

std::string_view content_type_for(std::string_view path) {
    const auto slash = path.rfind('/');
    // Without this cut a dot in a folder name would count: "a.b/readme" has no extension.
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return "application/octet-stream";
    }
    std::string extension;
    for (const char c : name.substr(dot + 1)) {
        // tolower is undefined for negative values other than EOF, hence the unsigned cast.
        extension += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (const auto& [known, type] : types) {
        if (known == extension) {
            return type;
        }
    }
    return "application/octet-stream";
}

}  // namespace zv
