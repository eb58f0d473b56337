#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "api/http_options.h"
#include "platform/failure.h"
#include "sync/sync_run.h"

namespace zv {

// The health ping: after each background run the agent reports to an outside
// monitor of the common health-check kind, so that an agent that stopped
// running at all is noticed elsewhere (the monitor hears nothing).

// The most a ping may take, connecting included: a monitor that does not
// answer must never hold up the next run.
inline constexpr std::chrono::seconds health_ping_time_limit{10};

// Where a run reports: `url` after a clean run, "{url}/fail" after one with
// errors ("/fail" goes before a query or fragment, and after a trailing "/"
// without doubling it). Pure.
[[nodiscard]] std::string health_ping_target(std::string_view url, bool failed);

// Sends one ping to health_ping_target(url, failed): a POST of `message` (the
// run's) as plain text, through the HTTP client with `http`'s
// certificate authorities (verification on), the environment's proxies,
// `limit` in all, and never a sign-in token. Any 2xx answer is
// success; its body is not read.
// Failure texts: "Health ping failed: Network error: {description}" (kind of
// the exchange: address, connection) and "Health ping failed: HTTP {status}
// {reason}" (http_status) for an answer outside 2xx.
// Blocks up to `limit`. Thread-safe (each call has its own connection).
[[nodiscard]] std::expected<void, Failure> send_health_ping(
    std::string_view url, bool failed, std::string_view message, const HttpOptions& http,
    std::chrono::milliseconds limit = health_ping_time_limit);

// What the background loop does after each run: reads health_ping_url from
// the store at env.db_path (nothing to do when it is empty or the store cannot
// be opened) and sends the ping, to "/fail" when `failed` (the run had errors,
// or it synced nothing because the agent is not signed in: the monitor must
// hear that too). A failed ping is one line in the run's
// failures ("[sync] Health ping failed: ..." to env.log, and appended to the
// run's sync_log row when it has one), never one of the run's errors.
// Blocks up to the limit: not for the GUI thread.
void report_run_to_health_ping(const SyncEnvironment& env, const LoggedSyncResult& run,
                               bool failed);

}  // namespace zv
