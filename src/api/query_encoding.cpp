#include "api/query_encoding.h"

namespace zv {

namespace {

bool stays_as_is(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

}  // namespace

std::string form_encode(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(value.size());
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (stays_as_is(byte)) {
            encoded += c;
        } else if (byte == ' ') {
            encoded += '+';
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4U];
            encoded += kHex[byte & 0x0FU];
        }
    }
    return encoded;
}

std::string backups_query_path(std::uint32_t page, std::uint32_t per_page,
                               std::optional<std::uint64_t> server_id,
                               const std::optional<std::string>& since) {
    std::string path =
        "backups?page=" + std::to_string(page) + "&per_page=" + std::to_string(per_page);
    if (server_id) {
        path += "&server_id=" + std::to_string(*server_id);
    }
    if (since) {
        path += "&since=" + form_encode(*since);
    }
    return path;
}

}  // namespace zv
