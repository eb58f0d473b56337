/*
 * Reads the server URL and then the token from the config, and gives both together or the failure
 * of the first one lacking.
 */
#include "store/stored_connection.h"

#include <optional>
#include <utility>

#include "store/config.h"

namespace zv {

std::expected<StoredConnection, Failure> stored_connection(LocalDb& db, EmptyStoredValue empty) {
    // Some callers treat a value stored empty as one never stored.
    const bool empty_is_missing = empty == EmptyStoredValue::counts_as_missing;
    auto server_url = get_config(db, config_key::server_url);
    // Tested before the token is read, so a store holding neither value reports not_configured,
    // not unauthorized. The test for no value comes first because empty() needs one.
    if (!server_url || (empty_is_missing && server_url->empty())) {
        return std::unexpected(
            Failure{.kind = FailureKind::not_configured, .text = std::string(not_configured_text)});
    }
    auto token = get_config(db, config_key::desktop_token);
    if (!token || (empty_is_missing && token->empty())) {
        return std::unexpected(Failure{.kind = FailureKind::unauthorized,
                                       .text = std::string(not_authenticated_text)});
    }
    return StoredConnection{.server_url = std::move(*server_url), .token = std::move(*token)};
}

}  // namespace zv
