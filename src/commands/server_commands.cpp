/*
 * Answers the page's requests for server statistics and the server list, and starts a sync run.
 * The two fetches build a client from the stored connection for each call and pass on what it
 * returns; the run goes through the shared coordinator instead.
 */
#include "commands/server_commands.h"

#include <utility>

#include "api/api_client.h"
#include "commands/command_answer.h"
#include "commands/result_records.h"
#include "store/local_db.h"
#include "store/stored_connection.h"
#include "sync/sync_coordinator.h"

namespace zv {
namespace {

// A client with the stored server URL and token (an empty one used as it is).
std::expected<ApiClient, std::string> signed_in_client(const CommandServices& services) {
    auto db = open_db(services.folders);
    if (!db) {
        return std::unexpected(db.error());
    }
    // An empty token is not refused here, so the request still goes out and the server decides;
    // is_sync_due counts the same empty value as missing.
    auto connection = stored_connection(*db, EmptyStoredValue::used_as_it_is);
    if (!connection) {
        return std::unexpected(std::move(connection.error().text));
    }
    return ApiClient::with_token(connection->server_url, std::move(connection->token),
                                 services.http);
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
    // Errors of a run are part of its SyncResult, so the command itself succeeds.
    return to_json(services.sync.run());
}

}  // namespace zv
