#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/failure.h"
#include "store/local_db.h"

namespace zv {

// Whether the agent has a server to talk to and a sign-in to show it: the one
// rule every reader of the stored connection follows.

// The server URL and token as stored (config keys server_url, desktop_token).
struct StoredConnection {
    std::string server_url;
    std::string token;
};

// How a stored empty text is taken. A sync run takes it as none (nothing to
// connect to); the commands that talk to the server use it as it is, and the
// request then fails with the client's own text.
enum class EmptyStoredValue { counts_as_missing, used_as_it_is };

// The failure texts of stored_connection. A sync run says more, since it ends
// there with a message the tray and the page show.
inline constexpr std::string_view not_configured_text = "Not configured";
inline constexpr std::string_view not_authenticated_text = "Not authenticated";

// The stored connection of `db`. Failures, in this order: Failure{not_configured,
// not_configured_text} when no server URL is stored (or an empty one, with
// counts_as_missing); Failure{unauthorized, not_authenticated_text} the same
// for the token. A store that cannot be read counts as holding neither.
// Thread-safety: as `db`.
[[nodiscard]] std::expected<StoredConnection, Failure> stored_connection(LocalDb& db,
                                                                         EmptyStoredValue empty);

}  // namespace zv
