#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

// The proxy settings of the environment, read once when a client is built.
// Each variable is looked up in upper case first, then in lower case; an empty
// value counts as unset. libcurl alone would ignore upper-case HTTP_PROXY (a
// guard for CGI programs that does not concern a desktop agent), so the client
// hands the chosen proxy to libcurl explicitly.
struct ProxyEnvironment {
    std::optional<std::string> http_proxy;   // HTTP_PROXY, http_proxy
    std::optional<std::string> https_proxy;  // HTTPS_PROXY, https_proxy
    std::optional<std::string> all_proxy;    // ALL_PROXY, all_proxy
    std::optional<std::string> no_proxy;     // NO_PROXY, no_proxy

    // Gives a variable's value, or nothing when it is unset.
    using Lookup = std::function<std::optional<std::string>(const char* name)>;

    // Reads the variables through `lookup` (the process environment by default).
    [[nodiscard]] static ProxyEnvironment read(const Lookup& lookup);
    [[nodiscard]] static ProxyEnvironment from_process();

    // The proxy for a request to `url`: the scheme's own variable, else
    // ALL_PROXY; "" (no proxy) when neither is set. Schemes compare
    // case-insensitively; other schemes get ALL_PROXY.
    [[nodiscard]] std::string proxy_for(std::string_view url) const;
};

}  // namespace zv
