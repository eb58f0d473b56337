/*
 * Applies the connection settings shared by requests and probes to a libcurl handle, leaving what
 * is transferred to the caller.
 */
#include "api/connection_options.h"

#include <algorithm>
#include <chrono>

namespace zv {

void set_connection_options(CURL* curl, const std::string& url, const HttpOptions& options,
                            const ProxyEnvironment& proxies) {
    const std::string proxy = proxies.proxy_for(url);
    const std::string no_proxy = proxies.no_proxy.value_or(std::string{});
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for time-outs, which would disturb other threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
    }
    // Set even when empty, as libcurl would otherwise consult the proxy environment variables
    // itself.
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str());
    // Zero would select libcurl's own long default, so 0 becomes 1.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<std::chrono::milliseconds::rep>(
                         options.connect_timeout.count(), 1)));
}

}  // namespace zv
