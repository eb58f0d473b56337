#include "commands/server_commands.h"

#include <utility>

#include "api/api_client.h"
#include "commands/command_answer.h"
#include "commands/result_records.h"
#include "store/config.h"
#include "store/local_db.h"
#include "sync/sync_coordinator.h"

namespace zv {
namespace {

// A client with the stored server URL and token. Only absence counts: an empty
// URL or token is used as it is and the request then fails with the client's text.
std::expected<ApiClient, std::string> signed_in_client(const CommandServices& services) {
    auto db = open_db(services.folders);
    if (!db) {
        return std::unexpected(db.error());
    }
    const auto server_url = get_config(*db, config_key::server_url);
    if (!server_url) {
        return std::unexpected("Not configured");
    }
    auto token = get_config(*db, config_key::desktop_token);
    if (!token) {
        return std::unexpected("Not authenticated");
    }
    return ApiClient::with_token(*server_url, std::move(*token), services.http);
}

}  // namespace

CommandAnswer fetch_stats(const CommandServices& services, const CommandCall& /*call*/) {
    auto client = signed_in_client(services);
    if (!client) {
        return std::unexpected(client.error());
    }
    return answer_from(client->get_stats());
}

CommandAnswer fetch_servers(const CommandServices& services, const CommandCall& /*call*/) {
    auto client = signed_in_client(services);
    if (!client) {
        return std::unexpected(client.error());
    }
    return answer_from(client->get_servers());
}

CommandAnswer trigger_sync(const CommandServices& services, const CommandCall& /*call*/) {
    return to_json(services.sync.run());
}

}  // namespace zv
