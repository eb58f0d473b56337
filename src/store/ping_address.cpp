/*
 * Decides whether a health ping address may be stored, by looking at its text alone. The checks
 * run in a fixed order and the first that fails gives the error; the later ones rely on the
 * earlier, as the host is cut out only once a scheme has matched.
 */
#include "store/ping_address.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace zv {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    // The size test must come first: std::equal reads prefix.size() characters of text.
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// Spaces would be sent as they are in the request line; control characters
// could end it early.
bool is_space_or_control(char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Compared as unsigned, bytes from 0x80 up (UTF-8 text) pass; as negative chars they would
    // count as control characters.
    return byte <= 0x20U || byte == 0x7FU;
}

}  // namespace

std::expected<void, std::string> check_health_ping_url(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    if (text.size() > max_ping_address_bytes) {
        return std::unexpected(
            std::string("The health ping address is too long (at most 2048 characters)."));
    }
    if (std::ranges::any_of(text, is_space_or_control)) {
        return std::unexpected(
            std::string("The health ping address cannot hold spaces or control characters."));
    }
    constexpr std::array schemes{std::string_view{"https://"}, std::string_view{"http://"}};
    const auto* scheme = std::ranges::find_if(
        schemes, [text](std::string_view known) { return starts_with_ignoring_case(text, known); });
    if (scheme == schemes.end()) {
        return std::unexpected(
            std::string("The health ping address must begin with https:// or http://."));
    }
    const std::string_view rest = text.substr(scheme->size());
    // Without any of the three delimiters the host is all of rest. ":8080/ping" gives ":8080", a
    // port with no name, refused below.
    const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    if (host.empty() || host.front() == '@' || host.front() == ':') {
        return std::unexpected(std::string("The health ping address has no server name."));
    }
    return {};
}

}  // namespace zv
