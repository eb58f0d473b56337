#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv {

// Checks what the HTTP client would refuse to build, before anything is sent.
// Gives the client failure description, or nothing when the request can go:
//   - "builder error": `url` has no scheme (it cannot parse as an absolute URL),
//     or `token` holds a control character other than horizontal tab (bytes
//     0x00-0x08, 0x0A-0x1F, 0x7F), which no header value may hold;
//   - "builder error for url (URL)": the URL parses but cannot be requested:
//     its scheme is not http or https, or it has no host.
// Checked in that order. Thread-safe (pure).
[[nodiscard]] std::optional<std::string> request_build_failure(
    std::string_view url, const std::optional<std::string>& token);

// True when `value` may be sent as an HTTP header value.
[[nodiscard]] bool is_valid_header_value(std::string_view value);

}  // namespace zv
