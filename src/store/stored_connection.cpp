#include "store/stored_connection.h"

#include <optional>
#include <utility>

#include "store/config.h"

namespace zv {

std::expected<StoredConnection, Failure> stored_connection(LocalDb& db, EmptyStoredValue empty) {
    const auto missing = [empty](const std::optional<std::string>& value) {
        return !value || (empty == EmptyStoredValue::counts_as_missing && value->empty());
    };
    auto server_url = get_config(db, config_key::server_url);
    if (missing(server_url)) {
        return std::unexpected(
            Failure{.kind = FailureKind::not_configured, .text = std::string(not_configured_text)});
    }
    auto token = get_config(db, config_key::desktop_token);
    if (missing(token)) {
        return std::unexpected(Failure{.kind = FailureKind::unauthorized,
                                       .text = std::string(not_authenticated_text)});
    }
    return StoredConnection{.server_url = std::move(*server_url), .token = std::move(*token)};
}

}  // namespace zv
