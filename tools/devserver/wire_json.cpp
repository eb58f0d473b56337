/*
 * Turns data set records into the JSON of the server's answers. The functions ending in _json copy
 * their input into a wire struct and let record_json produce the value, so member names and order
 * are not decided here. envelope_text and listing_text then join such values into the outer object
 * as plain text, and error_text builds the refusals. Values become text through compact, which
 * keeps the handling of bad bytes in one place.
 */
#include "wire_json.h"

#include <string_view>

#include "api/record_json.h"

namespace zv::devserver {
namespace {

// Texts come from the command line or a data file; a byte that is not UTF-8
// must not turn an answer into an exception.
std::string compact(const nlohmann::ordered_json& j) {
    // An indent of -1 puts everything on one line, false leaves non-ASCII characters unescaped,
    // and replace writes U+FFFD for invalid bytes where the default handler would throw.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// `"key":`, for members written by hand.
std::string member_start(std::string_view key) {
    // The key is not escaped, so it must be a plain name without quotes, backslashes or control
    // characters.
    return "\"" + std::string{key} + "\":";
}

// Written by hand rather than through a JSON object, since an object cannot
// hold the same member twice.
std::string data_members(const nlohmann::ordered_json& data, bool duplicate) {
    // Yields members without the surrounding braces, which the callers add, so that listing_text
    // can append another member.
    const std::string start = member_start(envelope_key::data);
    return (duplicate ? start + "null," + start : start) + compact(data);
}

}  // namespace

// The totals are passed in because a ServerRecord holds no figures about its backups.
nlohmann::ordered_json server_info_json(const ServerRecord& server, const ServerTotals& totals) {
    return record_json(ServerInfo{
        .id = server.id,
        .name = server.name,
        .hostname = server.hostname,
        .ip_address = server.ip_address,
        .environment = server.environment,
        .status = server.status,
        .agent_status = server.agent_status,
        .last_heartbeat = server.last_heartbeat,
        .agent_version = server.agent_version,
        .backup_count = totals.backup_count,
        .total_size_bytes = totals.total_size_bytes,
    });
}

// The storage path is built from the version's own fields, so it is complete even when server is
// null: server 3, app "crm", version 17 and file "a.sql" give "servers/3/crm/17/a.sql".
nlohmann::ordered_json backup_version_json(const VersionRecord& version, const ServerRecord* server,
                                           const std::string& file_hash) {
    return record_json(BackupVersion{
        .version_id = version.version_id,
        .backup_id = version.backup_id,
        .version_number = version.version_number,
        .file_name = version.file_name,
        .file_size = version.file_size,
        .file_hash = file_hash,
        .storage_path = "servers/" + std::to_string(version.server_id) + "/" + version.app_name +
                        "/" + std::to_string(version.version_id) + "/" + version.file_name,
        .mime_type = version.mime_type,
        .ingestion_mode = "agent",
        .created_at = version.created_at,
        .app_name = version.app_name,
        .backup_type = version.backup_type,
        .original_path = version.original_path,
        .server_id = version.server_id,
        .server_name = server != nullptr ? server->name : std::string(),
        .server_hostname = server != nullptr ? server->hostname : std::string(),
    });
}

// The newest backup is found by comparing created_at as text, which matches time order only while
// all entries share one ISO format and zone. With no versions the time stays absent.
nlohmann::ordered_json stats_json(const DataSet& data) {
    std::uint64_t online = 0;
    for (const ServerRecord& s : data.servers) {
        online += s.agent_status == "online" ? 1U : 0U;
    }
    std::uint64_t total_size = 0;
    const std::string* last = nullptr;
    for (const VersionRecord& v : data.versions) {
        total_size += v.file_size;
        if (last == nullptr || v.created_at > *last) {
            last = &v.created_at;
        }
    }
    return record_json(StatsResponse{
        .total_servers = data.servers.size(),
        .online_agents = online,
        .total_backups = data.versions.size(),
        .total_size_bytes = total_size,
        .failed_uploads = 0,
        .last_backup_time = last != nullptr ? std::optional<std::string>(*last) : std::nullopt,
    });
}

// The id and role are fixed, since Config holds a single account; only the name and the email
// built from it vary.
nlohmann::ordered_json login_json(const std::string& token, const std::string& expires_at,
                                  const std::string& username) {
    return record_json(LoginResponse{
        .token = token,
        .expires_at = expires_at,
        .user =
            UserInfo{
                .id = 1,
                .username = username,
                .email = username + "@zorvane.example",
                .role = "admin",
            },
    });
}

nlohmann::ordered_json page_info_json(const PageInfo& info) {
    return record_json(info);
}

std::string envelope_text(const nlohmann::ordered_json& data, bool duplicate) {
    return "{" + data_members(data, duplicate) + "}";
}

// Only the data member is ever repeated; meta appears once and last. An empty page gives
// {"data":[],"meta":{...}}.
std::string listing_text(const nlohmann::ordered_json& data, const nlohmann::ordered_json& meta,
                         bool duplicate) {
    return "{" + data_members(data, duplicate) + "," + member_start(envelope_key::meta) +
           compact(meta) + "}";
}

// The inner braces are a key and value pair, which the library reads as an object member; quotes
// in the message are escaped when it is dumped.
std::string error_text(const std::string& message) {
    return compact(nlohmann::ordered_json{{envelope_key::error, message}});
}

}  // namespace zv::devserver
