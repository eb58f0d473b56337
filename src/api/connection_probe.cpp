/*
 * Tests whether a server can be reached by running a connect-only libcurl transfer and reducing
 * its outcome to one cause. probe_connection configures a fresh handle through
 * set_connection_options, performs the transfer and passes the result code with the saved errno to
 * connection_cause_of. connection_cause_name separately turns a cause into fixed text. No handle
 * is kept between probes.
 */
#include "api/connection_probe.h"

#include <curl/curl.h>

#include <cerrno>
#include <memory>
#include <string>

#include "api/ascii_case.h"
#include "api/connection_options.h"
#include "api/http_session.h"

namespace zv {
namespace {

struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

}  // namespace

std::string_view connection_cause_name(ConnectionCause cause) {
    switch (cause) {
        case ConnectionCause::reachable:
            return "reachable";
        case ConnectionCause::refused:
            return "refused";
        case ConnectionCause::host_not_found:
            return "hostNotFound";
        case ConnectionCause::untrusted_certificate:
            return "untrustedCertificate";
        case ConnectionCause::timed_out:
            return "timedOut";
        case ConnectionCause::other:
            break;
    }
    return "other";
}

ConnectionCause connection_cause_of(int curl_code, long os_errno) {
    switch (static_cast<CURLcode>(curl_code)) {
        case CURLE_OK:
            return ConnectionCause::reachable;
        case CURLE_COULDNT_RESOLVE_HOST:
            return ConnectionCause::host_not_found;
        case CURLE_COULDNT_CONNECT:
            // Also "no route to host" or "network unreachable": only a refusal
            // means the host is there and nothing listens.
            return os_errno == ECONNREFUSED ? ConnectionCause::refused : ConnectionCause::other;
        case CURLE_OPERATION_TIMEDOUT:
            return ConnectionCause::timed_out;
        // A certificate whose name does not match the host also ends here, not only one from an
        // unknown issuer.
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_ISSUER_ERROR:
            return ConnectionCause::untrusted_certificate;
        default:
            return ConnectionCause::other;
    }
}

ConnectionCause probe_connection(std::string_view url, const HttpOptions& options,
                                 const ProxyEnvironment& proxies) {
    // libcurl guesses a scheme when none is given, so "example.org" would be tried as http without
    // this test.
    if (!starts_with_ignoring_case(url, "http://") && !starts_with_ignoring_case(url, "https://")) {
        return ConnectionCause::other;
    }
    init_curl_once();
    const std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) {
        return ConnectionCause::other;
    }
    CURL* curl = handle.get();
    set_connection_options(curl, std::string(url), options, proxies);
    // Must precede the perform call, which then stops once the connection, including any TLS
    // handshake, is up.
    curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
    const CURLcode code = curl_easy_perform(curl);
    // A connect failure that leaves this 0 is reported as `other`, not `refused`.
    long os_errno = 0;
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
    return connection_cause_of(code, os_errno);
}

}  // namespace zv
