#pragma once

#include "commands/dispatcher.h"

namespace zv {

// The server and sync commands. None takes arguments; none calls the
// responder. Blocking; thread-safe (own connection and client per call).

// -> StatsResponse under its wire names. Failure texts, in the order checked:
// "DB error: " + text; "Not configured" (no server_url); "Not authenticated"
// (no desktop_token); the client's failure text unchanged.
[[nodiscard]] CommandAnswer fetch_stats(const CommandServices& services, const CommandCall& call);

// -> array of ServerInfo in the server's order. Failure texts: as fetch_stats.
[[nodiscard]] CommandAnswer fetch_servers(const CommandServices& services, const CommandCall& call);

// -> SyncResult of a run through the shared coordinator (joining a run already in
// progress in this process, waiting for one in another). Never fails.
[[nodiscard]] CommandAnswer trigger_sync(const CommandServices& services, const CommandCall& call);

}  // namespace zv
