#include "api/wire_records.h"

namespace zv {

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json to_json(const ServerInfo& server) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = server.id;
    out["name"] = server.name;
    out["hostname"] = server.hostname;
    out["ip_address"] = optional_text(server.ip_address);
    out["environment"] = server.environment;
    out["status"] = server.status;
    out["agent_status"] = server.agent_status;
    out["last_heartbeat"] = optional_text(server.last_heartbeat);
    out["agent_version"] = optional_text(server.agent_version);
    out["backup_count"] = server.backup_count;
    out["total_size_bytes"] = server.total_size_bytes;
    return out;
}

nlohmann::ordered_json to_json(const StatsResponse& stats) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["total_servers"] = stats.total_servers;
    out["online_agents"] = stats.online_agents;
    out["total_backups"] = stats.total_backups;
    out["total_size_bytes"] = stats.total_size_bytes;
    out["failed_uploads"] = stats.failed_uploads;
    out["last_backup_time"] = optional_text(stats.last_backup_time);
    return out;
}

nlohmann::ordered_json to_json(const UserInfo& user) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = user.id;
    out["username"] = user.username;
    out["email"] = user.email;
    out["role"] = user.role;
    return out;
}

nlohmann::ordered_json to_json(const LoginResponse& login) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["token"] = login.token;
    out["expires_at"] = login.expires_at;
    out["user"] = to_json(login.user);
    return out;
}

}  // namespace zv
