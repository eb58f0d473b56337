#pragma once

#include <curl/curl.h>

#include <string>

#include "api/http_options.h"
#include "api/proxy_environment.h"

namespace zv {

// Sets on `curl` how it reaches the server of `url`, the same for a request
// and for a connection probe: http and https only, the server's certificate
// and name checked (against options.ca_file when set), the proxy the
// environment names for that address, and the connect time-out (at least
// 1 ms). libcurl copies every text, so nothing here must outlive the call.
void set_connection_options(CURL* curl, const std::string& url, const HttpOptions& options,
                            const ProxyEnvironment& proxies);

}  // namespace zv
