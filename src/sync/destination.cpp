#include "sync/destination.h"

#include <array>

#include "platform/known_folders.h"
#include "sync/sync_run.h"

namespace zv {

namespace {

constexpr std::size_t date_length = 10;
constexpr std::string_view unknown_date = "unknown-date";

bool is_utf8_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U;
}

}  // namespace

std::string sanitize_name(std::string_view name) {
    static constexpr std::string_view reserved = "\\/:*?\"<>|";
    std::string out(name);
    for (char& c : out) {
        if (reserved.find(c) != std::string_view::npos) {
            c = '_';
        }
    }
    return out;
}

std::string date_folder(std::string_view created_at) {
    if (created_at.size() < date_length) {
        return std::string(unknown_date);
    }
    // The tenth byte ends a character unless the byte after it continues one.
    if (created_at.size() > date_length && is_utf8_continuation(created_at[date_length])) {
        return std::string(unknown_date);
    }
    return std::string(created_at.substr(0, date_length));
}

std::string safe_component(std::string_view component) {
    if (component.empty()) {
        return "_";
    }
    if (component == "." || component == "..") {
        return "_" + std::string(component);
    }
    std::string out(component);
    for (char& c : out) {
        if (c == '/' || c == '\0') {
            c = '_';
        }
    }
    return out;
}

std::string destination_path(std::string_view sync_folder, const DestinationParts& parts) {
    const std::array<std::string, 4> components = {
        safe_component(sanitize_name(parts.server_name)),
        safe_component(sanitize_name(parts.app_name)),
        safe_component(date_folder(parts.created_at)),
        safe_component(sanitize_name(parts.file_name)),
    };
    std::string path(sync_folder);
    for (const std::string& component : components) {
        path = join_path(path, component);
    }
    return path;
}

}  // namespace zv
