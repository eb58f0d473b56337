#include "api/wire_decoding.h"

#include <optional>
#include <string_view>

#include "api/json_member.h"
#include "api/json_mismatch.h"

namespace zv {

namespace {

using nlohmann::json;

template <class T>
std::expected<std::vector<T>, std::string> decode_sequence(
    const json& value, std::expected<T, std::string> (*decode_element)(const json&)) {
    if (!value.is_array()) {
        return std::unexpected(invalid_type_text(value, "a sequence"));
    }
    std::vector<T> records;
    records.reserve(value.size());
    for (const json& element : value) {
        auto record = decode_element(element);
        if (!record) {
            return std::unexpected(std::move(record.error()));
        }
        records.push_back(std::move(*record));
    }
    return records;
}

// Reads the members of one record, keeping the first mismatch.
class RecordReader {
  public:
    RecordReader(const json& value, std::string_view record_name) : object_(value) {
        if (!value.is_object()) {
            fail(invalid_type_text(value, "struct " + std::string{record_name}));
        }
    }

    void integer(const char* name, std::uint64_t& out) {
        const json* member = find(name);
        if (member == nullptr) {
            return;
        }
        if (member->is_number_unsigned()) {
            out = member->get<std::uint64_t>();
        } else if (member->is_number_integer()) {
            fail_member(invalid_value_text(*member, "u64"), name);
        } else {
            fail_member(invalid_type_text(*member, "u64"), name);
        }
    }

    void text(const char* name, std::string& out) {
        if (const json* member = find(name)) {
            read_string(*member, name, out);
        }
    }

    void optional_text(const char* name, std::optional<std::string>& out) {
        const json* member = find(name, /*required=*/false);
        if (member == nullptr || member->is_null()) {
            return;
        }
        std::string read;
        if (read_string(*member, name, read)) {
            out = std::move(read);
        }
    }

    template <class T>
    void record(const char* name, T& out, std::expected<T, std::string> (*decode)(const json&)) {
        const json* member = find(name);
        if (member == nullptr) {
            return;
        }
        auto decoded = decode(*member);
        if (!decoded) {
            fail(std::move(decoded.error()));
            return;
        }
        out = std::move(*decoded);
    }

    template <class T>
    std::expected<T, std::string> finish(T record) {
        if (error_) {
            return std::unexpected(std::move(*error_));
        }
        return record;
    }

  private:
    const json* find(const char* name, bool required = true) {
        if (error_) {
            return nullptr;
        }
        const json* found = json_member(object_, name);
        if (found == nullptr && required) {
            fail(std::string{"missing field `"} + name + "`");
        }
        return found;
    }

    bool read_string(const json& member, const char* name, std::string& out) {
        if (!member.is_string()) {
            fail_member(invalid_type_text(member, "a string"), name);
            return false;
        }
        out = member.get<std::string>();
        return true;
    }

    void fail_member(const std::string& what, const char* name) {
        fail(what + " for field `" + name + "`");
    }

    void fail(std::string description) {
        if (!error_) {
            error_ = std::move(description);
        }
    }

    const json& object_;
    std::optional<std::string> error_;
};

}  // namespace

std::expected<StatsResponse, std::string> decode_stats(const json& value) {
    StatsResponse stats;
    RecordReader reader{value, "StatsResponse"};
    reader.integer("total_servers", stats.total_servers);
    reader.integer("online_agents", stats.online_agents);
    reader.integer("total_backups", stats.total_backups);
    reader.integer("total_size_bytes", stats.total_size_bytes);
    reader.integer("failed_uploads", stats.failed_uploads);
    reader.optional_text("last_backup_time", stats.last_backup_time);
    return reader.finish(std::move(stats));
}

std::expected<ServerInfo, std::string> decode_server(const json& value) {
    ServerInfo server;
    RecordReader reader{value, "ServerInfo"};
    reader.integer("id", server.id);
    reader.text("name", server.name);
    reader.text("hostname", server.hostname);
    reader.optional_text("ip_address", server.ip_address);
    reader.text("environment", server.environment);
    reader.text("status", server.status);
    reader.text("agent_status", server.agent_status);
    reader.optional_text("last_heartbeat", server.last_heartbeat);
    reader.optional_text("agent_version", server.agent_version);
    reader.integer("backup_count", server.backup_count);
    reader.integer("total_size_bytes", server.total_size_bytes);
    return reader.finish(std::move(server));
}

std::expected<std::vector<ServerInfo>, std::string> decode_servers(const json& value) {
    return decode_sequence<ServerInfo>(value, &decode_server);
}

std::expected<UserInfo, std::string> decode_user(const json& value) {
    UserInfo user;
    RecordReader reader{value, "UserInfo"};
    reader.integer("id", user.id);
    reader.text("username", user.username);
    reader.text("email", user.email);
    reader.text("role", user.role);
    return reader.finish(std::move(user));
}

std::expected<LoginResponse, std::string> decode_login(const json& value) {
    LoginResponse login;
    RecordReader reader{value, "LoginResponse"};
    reader.text("token", login.token);
    reader.text("expires_at", login.expires_at);
    reader.record<UserInfo>("user", login.user, &decode_user);
    return reader.finish(std::move(login));
}

std::expected<BackupVersion, std::string> decode_backup_version(const json& value) {
    BackupVersion version;
    RecordReader reader{value, "BackupVersion"};
    reader.integer("version_id", version.version_id);
    reader.integer("backup_id", version.backup_id);
    reader.integer("version_number", version.version_number);
    reader.text("file_name", version.file_name);
    reader.integer("file_size", version.file_size);
    reader.text("file_hash", version.file_hash);
    reader.text("storage_path", version.storage_path);
    reader.optional_text("mime_type", version.mime_type);
    reader.optional_text("ingestion_mode", version.ingestion_mode);
    reader.text("created_at", version.created_at);
    reader.text("app_name", version.app_name);
    reader.text("backup_type", version.backup_type);
    reader.optional_text("original_path", version.original_path);
    reader.integer("server_id", version.server_id);
    reader.text("server_name", version.server_name);
    reader.text("server_hostname", version.server_hostname);
    return reader.finish(std::move(version));
}

std::expected<std::vector<BackupVersion>, std::string> decode_backup_versions(const json& value) {
    return decode_sequence<BackupVersion>(value, &decode_backup_version);
}

PageInfo decode_page_info(const json& meta, std::uint32_t page, std::uint32_t per_page) {
    PageInfo info{.total = 0, .page = page, .per_page = per_page, .pages = 1};
    if (!meta.is_object()) {
        return info;
    }
    const auto read = [&meta](const char* name, std::uint64_t& out) {
        const json* found = json_member(meta, name);
        if (found != nullptr && found->is_number_unsigned()) {
            out = found->get<std::uint64_t>();
        }
    };
    read("total", info.total);
    read("page", info.page);
    read("per_page", info.per_page);
    read("pages", info.pages);
    return info;
}

}  // namespace zv
