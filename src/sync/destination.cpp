/*
 * Turns a version's details, as the server sent them, into a path below the sync folder.
 * destination_layout cleans the server, app and file names, makes each part a safe single
 * component and then limits its length; layout_path joins the four results under the sync folder.
 * A part that is too long goes through versioned_name, which puts the version id into it. Lengths
 * are counted in bytes, and a cut steps back to the start of a UTF-8 character.
 */
#include "sync/destination.h"

#include <array>

#include "platform/join_path.h"
#include "sync/sanitize_name.h"
#include "sync/staging_names.h"

namespace zv {

namespace {

constexpr std::size_t date_length = 10;
constexpr std::string_view unknown_date = "unknown-date";

// Continuation bytes have the form 10xxxxxx: in "é" (C3 A9) only A9 matches.
bool is_utf8_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U;
}

}  // namespace

std::string date_folder(std::string_view created_at) {
    if (created_at.size() < date_length) {
        return std::string(unknown_date);
    }
    // The tenth byte ends a character unless the byte after it continues one.
    if (created_at.size() > date_length && is_utf8_continuation(created_at[date_length])) {
        return std::string(unknown_date);
    }
    // A slash may still be in here: destination_layout turns "2024/05/01" into "2024_05_01"
    // through safe_component.
    return std::string(created_at.substr(0, date_length));
}

std::string safe_component(std::string_view component) {
    if (component.empty()) {
        return "_";
    }
    // The staging folder's name is the agent's own at every level.
    if (component == "." || component == ".." || is_staging_folder_name(component)) {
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

std::string versioned_name(std::string_view name, std::uint64_t version_id) {
    // Longer "extensions" are no file type worth keeping whole.
    constexpr std::size_t most_extension_bytes = 32;
    const std::string mark = " (v" + std::to_string(version_id) + ")";
    std::string_view stem = name;
    std::string_view extension;
    // A leading or trailing dot starts no extension, so ".profile" is all stem; the dot itself
    // counts toward the 32 bytes.
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0 &&
                                          dot + 1 < name.size() &&
                                          name.size() - dot <= most_extension_bytes) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    // Cannot wrap below zero: the mark takes at most 24 bytes and the extension 32, which leaves
    // at least 199. For a 300-byte name ending in ".sql" and version 7, room is 255 - 5 - 4 = 246,
    // and the 296-byte stem is cut to that.
    const std::size_t room = max_component_bytes - mark.size() - extension.size();
    if (stem.size() > room) {
        std::size_t cut = room;
        // stem[cut] is the first byte left out: never the middle of a character.
        while (cut > 0 && is_utf8_continuation(stem[cut])) {
            --cut;
        }
        stem = stem.substr(0, cut);
    }
    std::string out(stem);
    out += mark;
    out += extension;
    return out;
}

std::string fit_component(std::string_view name, std::uint64_t version_id) {
    if (name.size() <= max_component_bytes) {
        return std::string(name);
    }
    return versioned_name(name, version_id);
}

DestinationLayout destination_layout(const DestinationParts& parts) {
    const auto component = [&](const std::string& name) {
        // The length check comes last, since safe_component can add a byte in front.
        return fit_component(safe_component(name), parts.version_id);
    };
    return DestinationLayout{
        .folders = {component(sanitize_name(parts.server_name)),
                    component(sanitize_name(parts.app_name)),
                    component(date_folder(parts.created_at))},
        .file_name = component(sanitize_name(parts.file_name)),
    };
}

std::string layout_path(std::string_view sync_folder, const DestinationLayout& layout) {
    std::string path(sync_folder);
    for (const std::string& folder : layout.folders) {
        path = join_path(path, folder);
    }
    return join_path(path, layout.file_name);
}

std::string layout_folder_text(const DestinationLayout& layout) {
    return layout.folders[0] + "/" + layout.folders[1] + "/" + layout.folders[2];
}

std::string destination_path(std::string_view sync_folder, const DestinationParts& parts) {
    return layout_path(sync_folder, destination_layout(parts));
}

}  // namespace zv
