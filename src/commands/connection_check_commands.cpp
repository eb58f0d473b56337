/*
 * Turns a URL argument into a JSON object naming the cause the probe found; a connection that
 * cannot be made is thus an ordinary answer, and the argument's decoding is the one source of
 * errors here.
 */
#include "commands/connection_check_commands.h"

#include <string>

#include "api/connection_probe.h"
#include "commands/command_args.h"

namespace zv {

CommandAnswer check_connection(const CommandServices& services, const CommandCall& call) {
    const CommandArgs args(call.args, call.bytes_payload, "check_connection");
    const auto url = args.text("url");
    if (!url) {
        return std::unexpected(url.error());
    }
    const ConnectionCause cause =
        probe_connection(*url, services.http, ProxyEnvironment::from_process());
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["cause"] = std::string(connection_cause_name(cause));
    return out;
}

}  // namespace zv
