#include "commands/result_records.h"

#include "api/wire_records.h"

namespace zv {

nlohmann::ordered_json to_json(const AppConfig& config) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["server_url"] = config.server_url;
    out["username"] = config.username;
    out["sync_path"] = config.sync_path;
    out["interval_minutes"] = config.interval_minutes;
    out["is_authenticated"] = config.is_authenticated;
    out["token_expires_at"] = optional_text(config.token_expires_at);
    out["last_sync_time"] = optional_text(config.last_sync_time);
    out["verify_downloads"] = config.verify_downloads;
    out["download_limit_kib"] = config.download_limit_kib;
    out["sync_paused"] = config.sync_paused;
    out["close_to_tray"] = config.close_to_tray;
    out["start_at_login"] = config.start_at_login;
    out["notify_sync_changes"] = config.notify_sync_changes;
    out["signed_in_at"] = optional_text(config.signed_in_at);
    return out;
}

nlohmann::ordered_json to_json(const SyncStatus& status) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["is_running"] = status.is_running;
    out["last_sync_time"] = optional_text(status.last_sync_time);
    out["last_message"] = optional_text(status.last_message);
    out["files_total"] = status.files_total;
    out["bytes_total"] = status.bytes_total;
    out["next_sync_time"] = optional_text(status.next_sync_time);
    return out;
}

nlohmann::ordered_json to_json(const DiskUsage& usage) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["local_files"] = usage.local_files;
    out["local_bytes"] = usage.local_bytes;
    out["sync_path"] = usage.sync_path;
    return out;
}

nlohmann::ordered_json to_json(const SyncedFile& file) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = file.id;
    out["version_id"] = file.version_id;
    out["server_id"] = file.server_id;
    out["server_name"] = file.server_name;
    out["app_name"] = file.app_name;
    out["backup_type"] = file.backup_type;
    out["file_name"] = file.file_name;
    out["file_size"] = file.file_size;
    out["file_hash"] = file.file_hash;
    out["local_path"] = file.local_path;
    out["synced_at"] = file.synced_at;
    out["status"] = file.status;
    return out;
}

nlohmann::ordered_json to_json(const SyncLogEntry& entry) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = entry.id;
    out["started_at"] = entry.started_at;
    out["finished_at"] = optional_text(entry.finished_at);
    out["files_downloaded"] = entry.files_downloaded;
    out["bytes_downloaded"] = entry.bytes_downloaded;
    out["errors"] = entry.errors;
    out["message"] = optional_text(entry.message);
    return out;
}

nlohmann::ordered_json to_json(const SyncResult& result) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["files_downloaded"] = result.files_downloaded;
    out["bytes_downloaded"] = result.bytes_downloaded;
    out["errors"] = result.errors;
    out["message"] = result.message;
    return out;
}

}  // namespace zv
