/*
 * Defines the server's records as plain structs and pairs those read from JSON with a FieldTable
 * specialization, which ties each JSON member name to a pointer to the struct member. Decoding and
 * writing both go through these tables, so a struct member without a table entry is silently left
 * out. The C++ type of a member sets its rule when a record is decoded: a plain member must be
 * present, a std::optional one may be missing or null. LoginResponse nests a UserInfo, and
 * BackupPage joins versions with their PageInfo and has no table of its own.
 */
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "api/field_table.h"

namespace zv {

// The records the central server answers with, each followed by its field
// table (api/field_table.h), which lists the members in wire order: the order
// in which they are checked when read and written when passed on.

// The members of the object that wraps an answer: the endpoint's record (or
// the listing's versions), the listing's paging figures, and the failure.
namespace envelope_key {
inline constexpr std::string_view data = "data";
inline constexpr std::string_view meta = "meta";
inline constexpr std::string_view error = "error";
}  // namespace envelope_key

// Only mime_type, ingestion_mode and original_path may be missing. Without any other member the
// version fails to decode, and in a listing it takes the whole list down with it.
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

    // Compares member by member; an empty optional is not equal to one that holds an empty string.
    bool operator==(const BackupVersion&) const = default;
};

// Entries bind by member pointer, not by position in the struct. A name paired with the wrong
// member of the same type, such as file_hash with storage_path, would still compile, so check both
// halves of an entry when editing.
template <>
struct FieldTable<BackupVersion> {
    // Shown in the mismatch text when the value is not an object, as in "expected struct
    // BackupVersion".
    static constexpr std::string_view name = "BackupVersion";
    static constexpr auto fields =
        std::tuple{field("version_id", &BackupVersion::version_id),
                   field("backup_id", &BackupVersion::backup_id),
                   field("version_number", &BackupVersion::version_number),
                   field("file_name", &BackupVersion::file_name),
                   field("file_size", &BackupVersion::file_size),
                   field("file_hash", &BackupVersion::file_hash),
                   field("storage_path", &BackupVersion::storage_path),
                   field("mime_type", &BackupVersion::mime_type),
                   field("ingestion_mode", &BackupVersion::ingestion_mode),
                   field("created_at", &BackupVersion::created_at),
                   field("app_name", &BackupVersion::app_name),
                   field("backup_type", &BackupVersion::backup_type),
                   field("original_path", &BackupVersion::original_path),
                   field("server_id", &BackupVersion::server_id),
                   field("server_name", &BackupVersion::server_name),
                   field("server_hostname", &BackupVersion::server_hostname)};
};

// environment, status and agent_status are plain text, and decoding accepts any string for them,
// so code that compares them must cope with values it does not know.
struct ServerInfo {
    std::uint64_t id = 0;
    std::string name;
    std::string hostname;
    // Missing and null both become nullopt, and nullopt is written as null. A server read without
    // ip_address is therefore passed on with "ip_address": null.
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

// The order of entries decides which mismatch is reported: if both hostname and backup_count are
// wrong, the text speaks of hostname.
template <>
struct FieldTable<ServerInfo> {
    static constexpr std::string_view name = "ServerInfo";
    static constexpr auto fields =
        std::tuple{field("id", &ServerInfo::id),
                   field("name", &ServerInfo::name),
                   field("hostname", &ServerInfo::hostname),
                   field("ip_address", &ServerInfo::ip_address),
                   field("environment", &ServerInfo::environment),
                   field("status", &ServerInfo::status),
                   field("agent_status", &ServerInfo::agent_status),
                   field("last_heartbeat", &ServerInfo::last_heartbeat),
                   field("agent_version", &ServerInfo::agent_version),
                   field("backup_count", &ServerInfo::backup_count),
                   field("total_size_bytes", &ServerInfo::total_size_bytes)};
};

// The zeros apply to a record built in code. They do not stand in for a missing counter: without
// failed_uploads, decode_stats fails instead of reporting 0.
struct StatsResponse {
    std::uint64_t total_servers = 0;
    std::uint64_t online_agents = 0;
    std::uint64_t total_backups = 0;
    std::uint64_t total_size_bytes = 0;
    std::uint64_t failed_uploads = 0;
    std::optional<std::string> last_backup_time;

    bool operator==(const StatsResponse&) const = default;
};

template <>
struct FieldTable<StatsResponse> {
    static constexpr std::string_view name = "StatsResponse";
    static constexpr auto fields =
        std::tuple{field("total_servers", &StatsResponse::total_servers),
                   field("online_agents", &StatsResponse::online_agents),
                   field("total_backups", &StatsResponse::total_backups),
                   field("total_size_bytes", &StatsResponse::total_size_bytes),
                   field("failed_uploads", &StatsResponse::failed_uploads),
                   field("last_backup_time", &StatsResponse::last_backup_time)};
};

// Defined ahead of LoginResponse, which holds one by value.
struct UserInfo {
    std::uint64_t id = 0;
    std::string username;
    std::string email;
    std::string role;

    bool operator==(const UserInfo&) const = default;
};

template <>
struct FieldTable<UserInfo> {
    static constexpr std::string_view name = "UserInfo";
    static constexpr auto fields =
        std::tuple{field("id", &UserInfo::id), field("username", &UserInfo::username),
                   field("email", &UserInfo::email), field("role", &UserInfo::role)};
};

struct LoginResponse {
    std::string token;
    std::string expires_at;
    // Decoded through UserInfo's own table. Left out entirely, it is reported as "missing field
    // `user`"; present but not an object, as a value that should have been struct UserInfo.
    UserInfo user;

    bool operator==(const LoginResponse&) const = default;
};

// The token is checked first and the user last, so a missing token hides any mismatch inside the
// user.
template <>
struct FieldTable<LoginResponse> {
    static constexpr std::string_view name = "LoginResponse";
    static constexpr auto fields = std::tuple{field("token", &LoginResponse::token),
                                              field("expires_at", &LoginResponse::expires_at),
                                              field("user", &LoginResponse::user)};
};

// Paging figures of one listing answer; never fails to decode (defaults fill in).
struct PageInfo {
    // The figures share one type because decode_page_info assigns each table entry from a
    // std::uint64_t in a single generic lambda; a member of another type would need its own
    // handling there.
    std::uint64_t total = 0;
    std::uint64_t page = 0;
    std::uint64_t per_page = 0;
    std::uint64_t pages = 1;

    bool operator==(const PageInfo&) const = default;
};

// decode_page_info handles each figure by itself, so here the order of entries does not change
// what is decoded.
template <>
struct FieldTable<PageInfo> {
    static constexpr std::string_view name = "PageInfo";
    static constexpr auto fields =
        std::tuple{field("total", &PageInfo::total), field("page", &PageInfo::page),
                   field("per_page", &PageInfo::per_page), field("pages", &PageInfo::pages)};
};

// One page of the backup listing.
struct BackupPage {
    // Nothing in the type ties this list to page_info: its size counts the versions held here,
    // while page_info.total is a separate figure that may be larger.
    std::vector<BackupVersion> versions;
    PageInfo page_info;
};

// Written back out with every member, in table order, absent optionals as null.
[[nodiscard]] nlohmann::ordered_json to_json(const ServerInfo& server);
[[nodiscard]] nlohmann::ordered_json to_json(const StatsResponse& stats);
[[nodiscard]] nlohmann::ordered_json to_json(const UserInfo& user);
[[nodiscard]] nlohmann::ordered_json to_json(const LoginResponse& login);

}  // namespace zv
