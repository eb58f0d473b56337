#include "wire_json.h"

namespace zv::devserver {
namespace {

template <typename T>
nlohmann::ordered_json nullable(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Texts come from the command line or a data file; a byte that is not UTF-8
// must not turn an answer into an exception.
std::string compact(const nlohmann::ordered_json& j) {
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Written by hand rather than through a JSON object, since an object cannot
// hold the same member twice.
std::string data_members(const nlohmann::ordered_json& data, bool duplicate) {
    std::string out = duplicate ? R"("data":null,"data":)" : R"("data":)";
    out += compact(data);
    return out;
}

}  // namespace

nlohmann::ordered_json server_info_json(const ServerRecord& server, const ServerTotals& totals) {
    nlohmann::ordered_json j;
    j["id"] = server.id;
    j["name"] = server.name;
    j["hostname"] = server.hostname;
    j["ip_address"] = nullable(server.ip_address);
    j["environment"] = server.environment;
    j["status"] = server.status;
    j["agent_status"] = server.agent_status;
    j["last_heartbeat"] = nullable(server.last_heartbeat);
    j["agent_version"] = nullable(server.agent_version);
    j["backup_count"] = totals.backup_count;
    j["total_size_bytes"] = totals.total_size_bytes;
    return j;
}

nlohmann::ordered_json backup_version_json(const VersionRecord& version, const ServerRecord* server,
                                           const std::string& file_hash) {
    const std::string server_name = server != nullptr ? server->name : std::string();
    nlohmann::ordered_json j;
    j["version_id"] = version.version_id;
    j["backup_id"] = version.backup_id;
    j["version_number"] = version.version_number;
    j["file_name"] = version.file_name;
    j["file_size"] = version.file_size;
    j["file_hash"] = file_hash;
    j["storage_path"] = "servers/" + std::to_string(version.server_id) + "/" + version.app_name +
                        "/" + std::to_string(version.version_id) + "/" + version.file_name;
    j["mime_type"] = nullable(version.mime_type);
    j["ingestion_mode"] = "agent";
    j["created_at"] = version.created_at;
    j["app_name"] = version.app_name;
    j["backup_type"] = version.backup_type;
    j["original_path"] = nullable(version.original_path);
    j["server_id"] = version.server_id;
    j["server_name"] = server_name;
    j["server_hostname"] = server != nullptr ? server->hostname : std::string();
    return j;
}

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
    nlohmann::ordered_json j;
    j["total_servers"] = data.servers.size();
    j["online_agents"] = online;
    j["total_backups"] = data.versions.size();
    j["total_size_bytes"] = total_size;
    j["failed_uploads"] = 0;
    j["last_backup_time"] = last != nullptr ? nlohmann::ordered_json(*last) : nullptr;
    return j;
}

nlohmann::ordered_json login_json(const std::string& token, const std::string& expires_at,
                                  const std::string& username) {
    nlohmann::ordered_json user;
    user["id"] = 1;
    user["username"] = username;
    user["email"] = username + "@zorvane.example";
    user["role"] = "admin";
    nlohmann::ordered_json j;
    j["token"] = token;
    j["expires_at"] = expires_at;
    j["user"] = std::move(user);
    return j;
}

std::string envelope_text(const nlohmann::ordered_json& data, bool duplicate) {
    return "{" + data_members(data, duplicate) + "}";
}

std::string listing_text(const nlohmann::ordered_json& data, const nlohmann::ordered_json& meta,
                         bool duplicate) {
    return "{" + data_members(data, duplicate) + ",\"meta\":" + compact(meta) + "}";
}

std::string error_text(const std::string& message) {
    return compact(nlohmann::ordered_json{{"error", message}});
}

}  // namespace zv::devserver
