#pragma once

#include <string_view>

#include "api/http_options.h"
#include "api/proxy_environment.h"

namespace zv {

// Why a connection to a server could not be made. A failed exchange reads
// "Network error: error sending request for url (…)" whatever its cause, as
// it must; this tells the causes a user can act on apart, for the hint shown
// beside that text.
enum class ConnectionCause {
    reachable,              // the connection (and its TLS handshake) succeeded
    refused,                // nothing listens at that host and port
    host_not_found,         // the host name does not resolve
    untrusted_certificate,  // https: this computer does not trust the certificate
    timed_out,              // no answer to the connection within the limit
    other,                  // anything else (no route, a proxy's failure, TLS protocol)
};

// The name the page reads: "reachable", "refused", "hostNotFound",
// "untrustedCertificate", "timedOut", "other".
[[nodiscard]] std::string_view connection_cause_name(ConnectionCause cause);

// The cause a libcurl result code (and the system's errno of a failed connect,
// 0 when there is none) stands for.
[[nodiscard]] ConnectionCause connection_cause_of(int curl_code, long os_errno);

// Opens a connection to the host and port of `url` the way a request would
// (the same proxy choice, TLS verification on, `options.ca_file` and the
// connect time-out) and closes it again without sending a request: nothing
// is asked of the server, nothing is read. A URL that does not parse, or has
// no http/https scheme, gives `other`.
// Blocks up to options.connect_timeout; thread-safe (its own libcurl handle).
[[nodiscard]] ConnectionCause probe_connection(std::string_view url, const HttpOptions& options,
                                               const ProxyEnvironment& proxies);

}  // namespace zv
