/*
 * Copies the proxy variables into a plain struct through a lookup function, then picks the proxy
 * for each URL from that copy alone. from_process() passes getenv to read(), which accepts a
 * different lookup just as well. Later changes to the environment do not reach a struct already
 * filled.
 */
#include "api/proxy_environment.h"

#include <cctype>
#include <cstdlib>

#include "api/ascii_case.h"

namespace zv {

namespace {

std::optional<std::string> first_set(const ProxyEnvironment::Lookup& lookup, const char* upper,
                                     const char* lower) {
    for (const char* name : {upper, lower}) {
        // An empty upper-case value does not hide the lower-case one: HTTP_PROXY="" with
        // http_proxy="p:1" gives "p:1".
        if (auto value = lookup(name); value && !value->empty()) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace

ProxyEnvironment ProxyEnvironment::read(const Lookup& lookup) {
    ProxyEnvironment environment;
    environment.http_proxy = first_set(lookup, "HTTP_PROXY", "http_proxy");
    environment.https_proxy = first_set(lookup, "HTTPS_PROXY", "https_proxy");
    environment.all_proxy = first_set(lookup, "ALL_PROXY", "all_proxy");
    environment.no_proxy = first_set(lookup, "NO_PROXY", "no_proxy");
    return environment;
}

ProxyEnvironment ProxyEnvironment::from_process() {
    return read([](const char* name) -> std::optional<std::string> {
        // Read once per client, on the thread that builds it.
        const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
        if (value == nullptr) {
            return std::nullopt;
        }
        return std::string{value};
    });
}

std::string ProxyEnvironment::proxy_for(std::string_view url) const {
    const std::optional<std::string>* own = nullptr;
    if (starts_with_ignoring_case(url, "https:")) {
        own = &https_proxy;
    } else if (starts_with_ignoring_case(url, "http:")) {
        own = &http_proxy;
    }
    // `own` stays null for a scheme such as "ftp:", which then falls through to all_proxy.
    // no_proxy plays no part in this choice.
    if (own != nullptr && own->has_value()) {
        return **own;
    }
    return all_proxy.value_or(std::string{});
}

}  // namespace zv
