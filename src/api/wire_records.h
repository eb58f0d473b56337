#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace zv {

// The records the central server answers with. Members are declared in wire
// order; that is also the order in which to_json writes them.

struct BackupVersion {
    std::uint64_t version_id = 0;
    std::uint64_t backup_id = 0;
    std::uint64_t version_number = 0;
    std::string file_name;
    std::uint64_t file_size = 0;
    std::string file_hash;
    std::string storage_path;
    std::optional<std::string> mime_type;
    std::optional<std::string> ingestion_mode;
    std::string created_at;
    std::string app_name;
    std::string backup_type;
    std::optional<std::string> original_path;
    std::uint64_t server_id = 0;
    std::string server_name;
    std::string server_hostname;

    bool operator==(const BackupVersion&) const = default;
};

struct ServerInfo {
    std::uint64_t id = 0;
    std::string name;
    std::string hostname;
    std::optional<std::string> ip_address;
    std::string environment;
    std::string status;
    std::string agent_status;
    std::optional<std::string> last_heartbeat;
    std::optional<std::string> agent_version;
    std::uint64_t backup_count = 0;
    std::uint64_t total_size_bytes = 0;

    bool operator==(const ServerInfo&) const = default;
};

struct StatsResponse {
    std::uint64_t total_servers = 0;
    std::uint64_t online_agents = 0;
    std::uint64_t total_backups = 0;
    std::uint64_t total_size_bytes = 0;
    std::uint64_t failed_uploads = 0;
    std::optional<std::string> last_backup_time;

    bool operator==(const StatsResponse&) const = default;
};

struct UserInfo {
    std::uint64_t id = 0;
    std::string username;
    std::string email;
    std::string role;

    bool operator==(const UserInfo&) const = default;
};

struct LoginResponse {
    std::string token;
    std::string expires_at;
    UserInfo user;

    bool operator==(const LoginResponse&) const = default;
};

// Paging figures of one listing answer; never fails to decode (defaults fill in).
struct PageInfo {
    std::uint64_t total = 0;
    std::uint64_t page = 0;
    std::uint64_t per_page = 0;
    std::uint64_t pages = 1;

    bool operator==(const PageInfo&) const = default;
};

// One page of the backup listing.
struct BackupPage {
    std::vector<BackupVersion> versions;
    PageInfo page_info;
};

// An optional text as JSON: the string, or null when absent.
[[nodiscard]] nlohmann::ordered_json optional_text(const std::optional<std::string>& text);

// Written back out with every member, in declared order, absent optionals as null.
[[nodiscard]] nlohmann::ordered_json to_json(const ServerInfo& server);
[[nodiscard]] nlohmann::ordered_json to_json(const StatsResponse& stats);
[[nodiscard]] nlohmann::ordered_json to_json(const UserInfo& user);
[[nodiscard]] nlohmann::ordered_json to_json(const LoginResponse& login);

}  // namespace zv
