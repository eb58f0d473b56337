/*
 * Tests the rules around a request by calling their functions directly, with no server: encoding
 * of query values, the listing path, the text for an HTTP status, the check of address and token,
 * and the choice of a proxy. The tests share no state and can run in any order. The proxy test
 * passes in its own lookup function, so its results do not depend on the variables of the machine
 * it runs on.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "api/proxy_environment.h"
#include "api/query_encoding.h"
#include "api/reason_phrase.h"
#include "api/request_check.h"

namespace zv {
namespace {

TEST(QueryEncoding, SinceValueIsFormEncoded) {
    struct Case {
        const char* since;
        const char* encoded;
    };
    // Letters, digits and `-._~` stay, a space becomes `+`, and other bytes become `%` with two
    // upper-case hex digits. A real `+` has to turn into `%2B`, or it would be read back as a
    // space. Encoding goes byte by byte, so é, two bytes in UTF-8, gives `%C3%A9`.
    const Case cases[] = {
        {"2024-05-01 10:00:00", "2024-05-01+10%3A00%3A00"},
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a+b&c=d/e?f#g%", "a%2Bb%26c%3Dd%2Fe%3Ff%23g%25"},
        {"\xC3\xA9\xE2\x80\x94", "%C3%A9%E2%80%94"},  // é and an em dash, UTF-8
        {"\t\n\"'", "%09%0A%22%27"},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(form_encode(row.since), row.encoded) << row.since;
    }
}

TEST(QueryEncoding, ListingPathCarriesOnlyTheGivenParameters) {
    EXPECT_EQ(backups_query_path(1, 50, 7, "2024-05-01 10:00:00"),
              "backups?page=1&per_page=50&server_id=7&since=2024-05-01+10%3A00%3A00");
    EXPECT_EQ(backups_query_path(1, 50, std::nullopt, std::nullopt), "backups?page=1&per_page=50");
    // The largest 32-bit and 64-bit values must be printed in full, which a narrower or signed
    // type would not do. Zero and the empty string count as given and stay in the path.
    EXPECT_EQ(backups_query_path(4294967295U, 0, 18446744073709551615ULL, std::string{}),
              "backups?page=4294967295&per_page=0&server_id=18446744073709551615&since=");
}

TEST(ReasonPhrase, StandardPhrasesAndUnknownCodes) {
    EXPECT_EQ(status_failure_text(404), "HTTP 404 Not Found");
    EXPECT_EQ(status_failure_text(500), "HTTP 500 Internal Server Error");
    EXPECT_EQ(status_failure_text(418), "HTTP 418 I'm a teapot");
    EXPECT_EQ(status_failure_text(100), "HTTP 100 Continue");
    EXPECT_EQ(status_failure_text(511), "HTTP 511 Network Authentication Required");
    // 299, 599 and 306 have no standard phrase though their neighbours or classes do, so the
    // phrase has to be looked up by the exact code.
    EXPECT_EQ(status_failure_text(299), "HTTP 299 <unknown status code>");
    EXPECT_EQ(status_failure_text(599), "HTTP 599 <unknown status code>");
    EXPECT_EQ(status_failure_text(306), "HTTP 306 <unknown status code>");
}

TEST(RequestCheck, RefusesWhatCannotBeSent) {
    struct Case {
        const char* url = nullptr;
        // `std::nullopt` means no token at all; an empty token is a different case and is accepted
        // too.
        std::optional<std::string> token;
        std::optional<std::string> failure;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/api/v1/desktop/stats", std::nullopt, std::nullopt},
        {"HTTPS://server.example/api", "tok\ten", std::nullopt},
        {"https://[::1]:443/x", "", std::nullopt},
        {"https://user@host/x", "\xC3\xA9", std::nullopt},
        {"127.0.0.1:8080/api/v1/desktop/stats", std::nullopt, "builder error"},
        {"/api/v1/desktop/stats", std::nullopt, "builder error"},
        {"", std::nullopt, "builder error"},
        {"http://host/x", std::string{"bad\ntoken"}, "builder error"},
        {"http://host/x", std::string{"nul\0byte", 8}, "builder error"},
        {"http://host/x", std::string{"del\x7F"}, "builder error"},
        {"server.example/x", std::string{"bad\r"}, "builder error"},
        {"localhost:8080/api/v1/desktop/stats", std::nullopt,
         "builder error for url (localhost:8080/api/v1/desktop/stats)"},
        {"ftp://host/x", std::nullopt, "builder error for url (ftp://host/x)"},
        {"http:///x", std::nullopt, "builder error for url (http:///x)"},
        {"http://user@:80/x", std::nullopt, "builder error for url (http://user@:80/x)"},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(request_build_failure(row.url, row.token), row.failure) << row.url;
    }
}

TEST(ProxyEnvironment, SchemeVariableFirstThenAllProxyUpperCaseBeforeLower) {
    struct Case {
        std::map<std::string, std::string> variables;
        const char* url;
        const char* proxy;
    };
    // An empty `proxy` means a direct connection. A variable set to the empty string counts as
    // unset, so the lower-case one is used next. `HTTP_PROXY` says nothing about https addresses,
    // and `ALL_PROXY` is used only when the scheme's own variable gives nothing.
    const Case cases[] = {
        {{}, "http://h/", ""},
        {{{"HTTP_PROXY", "http://upper:1"}}, "http://h/", "http://upper:1"},
        {{{"http_proxy", "http://lower:1"}}, "HTTP://h/", "http://lower:1"},
        {{{"HTTP_PROXY", "http://upper:1"}, {"http_proxy", "http://lower:1"}},
         "http://h/",
         "http://upper:1"},
        {{{"HTTP_PROXY", ""}, {"http_proxy", "http://lower:1"}}, "http://h/", "http://lower:1"},
        {{{"HTTP_PROXY", "http://p:1"}}, "https://h/", ""},
        {{{"HTTPS_PROXY", "http://s:1"}, {"ALL_PROXY", "socks5://a:1"}},
         "https://h/",
         "http://s:1"},
        {{{"all_proxy", "socks5://a:1"}}, "https://h/", "socks5://a:1"},
        {{{"ALL_PROXY", "socks5://a:1"}, {"HTTP_PROXY", "http://p:1"}}, "http://h/", "http://p:1"},
    };
    for (const Case& row : cases) {
        const auto environment =
            ProxyEnvironment::read([&row](const char* name) -> std::optional<std::string> {
                const auto found = row.variables.find(name);
                if (found == row.variables.end()) {
                    return std::nullopt;
                }
                return found->second;
            });
        EXPECT_EQ(environment.proxy_for(row.url), row.proxy) << row.url;
    }
    const auto no_proxy =
        ProxyEnvironment::read([](const char* name) -> std::optional<std::string> {
            // Only the lower-case name is answered, so `read` has to ask for it. The `std::string`
            // makes this a comparison of text; two `const char*` would compare addresses.
            if (std::string{name} == "no_proxy") {
                return "localhost,.internal";
            }
            return std::nullopt;
        });
    // The list is kept as one string, exactly as the variable holds it.
    EXPECT_EQ(no_proxy.no_proxy, "localhost,.internal");
}

}  // namespace
}  // namespace zv
