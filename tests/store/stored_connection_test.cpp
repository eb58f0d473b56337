/*
 * Runs a table of stored URL and token pairs through stored_connection and compares the connection
 * or the failure it gives. The cases share one database, so store() puts both keys into the wanted
 * state before each lookup.
 */
#include "store/stored_connection.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "store/config.h"
#include "store_fixture.h"

namespace zv {
namespace {

class StoredConnectionTest : public testing::StoreTest {
  protected:
    // A nullopt deletes the key instead of leaving it alone; otherwise the value of the previous
    // case would still be there. An ASSERT here ends this helper, not the test that called it.
    void store(std::string_view key, const std::optional<std::string>& value) {
        if (value) {
            ASSERT_TRUE(set_config(db(), key, *value).has_value());
        } else {
            ASSERT_TRUE(delete_config(db(), key).has_value());
        }
    }
};

// A sync run takes an empty URL or token as none; the commands use them as
// they are. Either way a missing URL is "not configured" before a missing
// token is "not authenticated".
TEST_F(StoredConnectionTest, OneRuleForWhatCountsAsConfiguredAndSignedIn) {
    struct Case {
        std::optional<std::string> url;
        std::optional<std::string> token;
        EmptyStoredValue empty = EmptyStoredValue::counts_as_missing;
        std::optional<FailureKind> failure;
    };
    const std::optional<std::string> none;
    // The same empty text turns out differently by mode: an empty URL with token "t" is not
    // configured when empty counts as missing, while an empty URL and token used as they are give
    // a connection holding two empty strings. With both absent, the URL's failure is the one
    // reported.
    const Case cases[] = {
        {"http://h", "t", EmptyStoredValue::counts_as_missing, std::nullopt},
        {"http://h", "t", EmptyStoredValue::used_as_it_is, std::nullopt},
        {none, "t", EmptyStoredValue::used_as_it_is, FailureKind::not_configured},
        {none, none, EmptyStoredValue::counts_as_missing, FailureKind::not_configured},
        {"", "t", EmptyStoredValue::counts_as_missing, FailureKind::not_configured},
        {"", "", EmptyStoredValue::used_as_it_is, std::nullopt},
        {"http://h", none, EmptyStoredValue::used_as_it_is, FailureKind::unauthorized},
        {"http://h", "", EmptyStoredValue::counts_as_missing, FailureKind::unauthorized},
    };
    for (const Case& c : cases) {
        store(config_key::server_url, c.url);
        store(config_key::desktop_token, c.token);
        const auto connection = stored_connection(db(), c.empty);
        const std::string trace = c.url.value_or("(none)") + " " + c.token.value_or("(none)");
        if (!c.failure) {
            ASSERT_TRUE(connection.has_value()) << trace;
            EXPECT_EQ(connection->server_url, *c.url) << trace;
            EXPECT_EQ(connection->token, *c.token) << trace;
            continue;
        }
        // Stops the test here if a connection came back, since error() may not be read from an
        // expected that holds a value.
        ASSERT_FALSE(connection.has_value()) << trace;
        EXPECT_EQ(connection.error().kind, *c.failure) << trace;
        EXPECT_EQ(connection.error().text, *c.failure == FailureKind::not_configured
                                               ? "Not configured"
                                               : "Not authenticated")
            << trace;
    }
}

}  // namespace
}  // namespace zv
