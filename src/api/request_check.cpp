#include "api/request_check.h"

#include "api/ascii_case.h"
#include "api/client_failure.h"

namespace zv {

namespace {

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_scheme_char(char c) {
    return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The scheme of an absolute URL ("http" of "http://host/"), or nothing when the
// text does not start with one; a URL without scheme would otherwise be guessed
// to be http:// by libcurl, which is not what the user typed.
std::optional<std::string_view> url_scheme(std::string_view url) {
    if (url.empty() || !is_alpha(url.front())) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < url.size(); ++i) {
        if (url[i] == ':') {
            return url.substr(0, i);
        }
        if (!is_scheme_char(url[i])) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The host of "scheme://[userinfo@]host[:port][/...]", possibly empty.
std::string_view url_host(std::string_view after_scheme) {
    if (!after_scheme.starts_with("//")) {
        return {};
    }
    std::string_view authority = after_scheme.substr(2);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    if (authority.starts_with('[')) {
        return authority.substr(0, authority.find(']') + 1);
    }
    return authority.substr(0, authority.find(':'));
}

}  // namespace

bool is_valid_header_value(std::string_view value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> request_build_failure(std::string_view url,
                                                 const std::optional<std::string>& token) {
    const auto scheme = url_scheme(url);
    if (!scheme) {
        return std::string{client_failure_text(ClientFailure::builder)};
    }
    if (token && !is_valid_header_value("Bearer " + *token)) {
        return std::string{client_failure_text(ClientFailure::builder)};
    }
    const bool http =
        equals_ignoring_case(*scheme, "http") || equals_ignoring_case(*scheme, "https");
    if (!http || url_host(url.substr(scheme->size() + 1)).empty()) {
        return client_failure_text(ClientFailure::builder, url);
    }
    return std::nullopt;
}

}  // namespace zv
