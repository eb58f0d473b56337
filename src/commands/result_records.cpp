/*
 * Turns the records of the store and of a sync run into the JSON objects that the page receives.
 * Each table pairs a JSON key with a pointer to the member that fills it, and each to_json
 * overload passes its record to record_json, which picks the table by the record's type. The two
 * field_json overloads serve the enum members met on the way. The answers are ordered_json, which
 * keeps keys in insertion order, so the order of the rows is the order the page sees. Nothing here
 * keeps state between calls.
 */
#include "commands/result_records.h"

#include <string>
#include <string_view>
#include <tuple>

#include "api/field_table.h"
#include "api/record_json.h"

namespace zv {

// The keys of each answer, in the order the page receives them; for AppConfig
// that is not the order of its members.

template <>
struct FieldTable<AppConfig> {
    // A row is what links a member to the page: a member added to AppConfig stays out of the
    // answer until it has a row here. Null and 0 must stay apart for min_free_mib, where null
    // means automatic and 0 means that no space is kept free.
    static constexpr auto fields =
        std::tuple{field("server_url", &AppConfig::server_url),
                   field("username", &AppConfig::username),
                   field("sync_path", &AppConfig::sync_path),
                   field("interval_minutes", &AppConfig::interval_minutes),
                   field("is_authenticated", &AppConfig::is_authenticated),
                   field("token_expires_at", &AppConfig::token_expires_at),
                   field("last_sync_time", &AppConfig::last_sync_time),
                   field("verify_downloads", &AppConfig::verify_downloads),
                   field("download_limit_kib", &AppConfig::download_limit_kib),
                   field("sync_paused", &AppConfig::sync_paused),
                   field("close_to_tray", &AppConfig::close_to_tray),
                   field("start_at_login", &AppConfig::start_at_login),
                   field("notify_sync_changes", &AppConfig::notify_sync_changes),
                   field("signed_in_at", &AppConfig::signed_in_at),
                   field("min_free_mib", &AppConfig::min_free_mib)};
};

// The three optional texts go out as null rather than being left out, so the page finds the same
// seven keys each time. A default SyncStatus, for example, gives false for is_running and
// sync_due, 0 for files_total and bytes_total, and null for last_sync_time, last_message and
// next_sync_time.
template <>
struct FieldTable<SyncStatus> {
    static constexpr auto fields = std::tuple{field("is_running", &SyncStatus::is_running),
                                              field("last_sync_time", &SyncStatus::last_sync_time),
                                              field("last_message", &SyncStatus::last_message),
                                              field("files_total", &SyncStatus::files_total),
                                              field("bytes_total", &SyncStatus::bytes_total),
                                              field("next_sync_time", &SyncStatus::next_sync_time),
                                              field("sync_due", &SyncStatus::sync_due)};
};

// sync_path has the same key here as in the AppConfig answer; a rename has to be made in both
// tables to keep them alike.
template <>
struct FieldTable<DiskUsage> {
    static constexpr auto fields = std::tuple{field("local_files", &DiskUsage::local_files),
                                              field("local_bytes", &DiskUsage::local_bytes),
                                              field("sync_path", &DiskUsage::sync_path)};
};

// The get_versions command answers the same record in another shape, built by hand in
// version_json: there file_size is called size and backup_type is called type. A key changed here
// therefore does not change that answer, and a new member has to be added in both places if both
// should show it.
template <>
struct FieldTable<SyncedFile> {
    static constexpr auto fields = std::tuple{field("id", &SyncedFile::id),
                                              field("version_id", &SyncedFile::version_id),
                                              field("server_id", &SyncedFile::server_id),
                                              field("server_name", &SyncedFile::server_name),
                                              field("app_name", &SyncedFile::app_name),
                                              field("backup_type", &SyncedFile::backup_type),
                                              field("file_name", &SyncedFile::file_name),
                                              field("file_size", &SyncedFile::file_size),
                                              field("file_hash", &SyncedFile::file_hash),
                                              field("local_path", &SyncedFile::local_path),
                                              field("synced_at", &SyncedFile::synced_at),
                                              field("status", &SyncedFile::status),
                                              field("archive_check", &SyncedFile::archive_check)};
};

// The keys shared with SyncResult (files_downloaded, bytes_downloaded, errors, message) are
// spelled alike in both tables, so a logged run and a run just finished can be read by the same
// names.
template <>
struct FieldTable<SyncLogEntry> {
    static constexpr auto fields =
        std::tuple{field("id", &SyncLogEntry::id),
                   field("started_at", &SyncLogEntry::started_at),
                   field("finished_at", &SyncLogEntry::finished_at),
                   field("files_downloaded", &SyncLogEntry::files_downloaded),
                   field("bytes_downloaded", &SyncLogEntry::bytes_downloaded),
                   field("errors", &SyncLogEntry::errors),
                   field("message", &SyncLogEntry::message),
                   field("files_removed", &SyncLogEntry::files_removed),
                   field("bytes_removed", &SyncLogEntry::bytes_removed)};
};

template <>
struct FieldTable<SyncResult> {
    static constexpr auto fields =
        std::tuple{field("files_downloaded", &SyncResult::files_downloaded),
                   field("bytes_downloaded", &SyncResult::bytes_downloaded),
                   field("errors", &SyncResult::errors), field("message", &SyncResult::message)};
};

template <>
struct FieldTable<FoundFilesPage> {
    static constexpr auto fields =
        std::tuple{field("files", &FoundFilesPage::files), field("more", &FoundFilesPage::more),
                   field("total", &FoundFilesPage::total)};
};

// The same two keys as in FoundFilesPage without the files, for a caller that needs the number
// alone.
template <>
struct FieldTable<FoundCount> {
    static constexpr auto fields =
        std::tuple{field("total", &FoundCount::total), field("more", &FoundCount::more)};
};

template <>
struct FieldTable<LocalServer> {
    static constexpr auto fields =
        std::tuple{field("id", &LocalServer::id), field("name", &LocalServer::name)};
};

// The member kind goes out as cause_kind, the key that FailureCause uses for its failure kind too.
// No to_json overload here takes a single FailedFile, so this table serves records nested in
// another answer.
template <>
struct FieldTable<FailedFile> {
    static constexpr auto fields = std::tuple{
        field("file_name", &FailedFile::file_name),  field("server_name", &FailedFile::server_name),
        field("app_name", &FailedFile::app_name),    field("folder", &FailedFile::folder),
        field("error", &FailedFile::error),          field("cause_kind", &FailedFile::kind),
        field("version_id", &FailedFile::version_id)};
};

template <>
struct FieldTable<FailedFilesPage> {
    static constexpr auto fields = std::tuple{field("files", &FailedFilesPage::files),
                                              field("total", &FailedFilesPage::total)};
};

// Two keys differ from their members: scope goes out as kind, and failure_kind as cause_kind.
// Taking the key kind for the kind of failure would mix them up, since it tells what the failure
// is about. The hand-built causes of restorable_causes follow the same naming, with "version" as
// kind and "not_restorable" as cause_kind.
template <>
struct FieldTable<FailureCause> {
    static constexpr auto fields = std::tuple{field("cause", &FailureCause::cause),
                                              field("kind", &FailureCause::scope),
                                              field("count", &FailureCause::count),
                                              field("example", &FailureCause::example),
                                              field("cause_kind", &FailureCause::failure_kind),
                                              field("folder", &FailureCause::folder)};
};

// What a failure is about, and its kind, are answered by their names. (In zv
// itself, not in an unnamed namespace: record_json finds them by their
// namespace.)
nlohmann::ordered_json field_json(FailureScope scope) {
    // Without this overload the name would be lost, as nlohmann/json by itself writes an enum as
    // its number. The name is copied into a std::string, so the JSON value owns its text.
    return std::string{failure_scope_name(scope)};
}

nlohmann::ordered_json field_json(FailureKind kind) {
    return std::string{failure_kind_name(kind)};
}

// These overloads take one argument and return the value, so they are not the two-argument to_json
// hook that nlohmann/json looks for; call them by name. Copying an answer into a plain
// nlohmann::json would sort its keys and lose the order of the table.
nlohmann::ordered_json to_json(const AppConfig& config) {
    return record_json(config);
}

nlohmann::ordered_json to_json(const SyncStatus& status) {
    return record_json(status);
}

nlohmann::ordered_json to_json(const DiskUsage& usage) {
    return record_json(usage);
}

nlohmann::ordered_json to_json(const SyncedFile& file) {
    return record_json(file);
}

nlohmann::ordered_json to_json(const SyncLogEntry& entry) {
    return record_json(entry);
}

nlohmann::ordered_json to_json(const SyncResult& result) {
    return record_json(result);
}

nlohmann::ordered_json to_json(const FoundFilesPage& page) {
    return record_json(page);
}

nlohmann::ordered_json to_json(const FoundCount& count) {
    return record_json(count);
}

nlohmann::ordered_json to_json(const LocalServer& server) {
    return record_json(server);
}

nlohmann::ordered_json to_json(const FailureCause& cause) {
    return record_json(cause);
}

nlohmann::ordered_json to_json(const FailedFilesPage& page) {
    return record_json(page);
}

}  // namespace zv
