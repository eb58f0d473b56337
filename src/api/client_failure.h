#pragma once

#include <string>
#include <string_view>

namespace zv {

// The HTTP client's one-line descriptions of what failed. They follow the
// prefixes "Network error: ", "Parse error: " and "Download error: ".
enum class ClientFailure {
    builder,   // URL that does not parse or has no host, invalid header value
    send,      // the exchange failed: connect, TLS, I/O, protocol, time-out
    redirect,  // more than 10 redirects in a row
    body,      // reading the body failed before its end
    decode,    // the body is not the expected JSON
};

// The bare description, e.g. "error sending request".
[[nodiscard]] std::string_view client_failure_text(ClientFailure failure);

// The description followed by " for url (" + url + ")", the form used when the
// failure is tied to a request URL (failed exchange, redirect, URL without host).
[[nodiscard]] std::string client_failure_text(ClientFailure failure, std::string_view url);

}  // namespace zv
