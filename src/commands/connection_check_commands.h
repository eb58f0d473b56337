#pragma once

#include "commands/dispatcher.h"

namespace zv {

// url (text: the address a failed request used, as "Network error: … for url
// (…)" names it) -> {"cause": "reachable" | "refused" | "hostNotFound" |
// "untrustedCertificate" | "timedOut" | "other"}: why a connection to its host
// fails, found by opening one (and its TLS handshake) without sending a request
// (api/connection_probe.h). The page picks its hint from the cause; the error
// text it shows stays the one the failed command gave.
// Waits on the network (up to the connect time-out): runs on the executor.
// Failure texts: argument decoding only.
[[nodiscard]] CommandAnswer check_connection(const CommandServices& services,
                                             const CommandCall& call);

}  // namespace zv
