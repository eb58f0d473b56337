#include "sync/sync_run.h"

#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "api/api_client.h"
#include "platform/local_time.h"
#include "store/config.h"
#include "store/local_db.h"
#include "store/records.h"
#include "store/run_failures.h"
#include "store/store_paths.h"
#include "sync/destination.h"
#include "sync/partial_sweeper.h"

namespace zv {

namespace {

constexpr std::uint32_t page_size = 50;
constexpr std::int64_t kept_log_rows = 200;
constexpr auto store_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

void write_to_stderr(std::string_view line) {
    // One write per line, so lines of concurrent writers do not interleave.
    std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cerr.flush();
}

// The server sends ids and sizes as unsigned 64-bit numbers; the store keeps
// signed 64-bit ones. A value that does not fit is refused rather than wrapped
// into a negative number that would record the wrong version or size.
std::optional<std::string> unstorable_field(const ServerInfo& server,
                                            const BackupVersion& version) {
    if (version.version_id > store_max) {
        return "Version id too large for the local store";
    }
    if (server.id > store_max) {
        return "Server id too large for the local store";
    }
    if (version.file_size > store_max) {
        return "File size too large for the local store";
    }
    return std::nullopt;
}

// Adds an unsigned count to a signed total, saturating instead of overflowing.
std::int64_t saturating_add(std::int64_t total, std::uint64_t amount) {
    const auto room = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - total);
    return amount >= room ? std::numeric_limits<std::int64_t>::max()
                          : total + static_cast<std::int64_t>(amount);
}

// The state of one run between its start and its summary.
class Run {
  public:
    Run(const SyncEnvironment& env, LocalDb& db, ApiClient& client, std::string sync_folder,
        std::optional<std::string> since)
        : env_(env),
          db_(db),
          client_(client),
          sync_folder_(std::move(sync_folder)),
          since_(std::move(since)) {}

    void sync_server(const ServerInfo& server) {
        for (std::uint32_t page = 1;; ++page) {
            auto listing = client_.list_backups(page, page_size, server.id, since_);
            if (!listing) {
                log("[sync] Error fetching backups for " + server.name + ": " + listing.error() +
                    "\n");
                ++errors_;
                return;
            }
            for (const BackupVersion* version : versions_to_download(server, listing->versions)) {
                sync_version(server, *version);
            }
            // The run counts its own pages; the page figure the server returns is not used.
            const bool more = page < listing->page_info.pages && !listing->versions.empty() &&
                              page < std::numeric_limits<std::uint32_t>::max();
            if (!more) {
                return;
            }
        }
    }

    // Tells the progress sink where the run stands.
    void report() const {
        if (env_.progress) {
            env_.progress(progress_);
        }
    }

    // The last report of a run that got as far as listing.
    void report_finished() {
        progress_.finished = true;
        report();
    }

    [[nodiscard]] SyncResult result(std::string message) const {
        return SyncResult{files_, bytes_, errors_, std::move(message)};
    }

    [[nodiscard]] std::string summary() const {
        return "Downloaded " + std::to_string(files_) + " file(s) (" + format_size(bytes_) +
               ") \u2014 " + std::to_string(errors_) + " error(s)";
    }

    // The failure lines kept with the run's sync_log row.
    [[nodiscard]] const std::vector<std::string>& failure_lines() const { return failure_lines_; }

  private:
    // The versions of one listing page that the store does not record, each
    // once, in the page's order; they are announced to the progress sink
    // before the first of them is downloaded. A version whose id or size the
    // store cannot hold is kept: its download fails with the reason.
    std::vector<const BackupVersion*> versions_to_download(const ServerInfo& server,
                                                           const std::vector<BackupVersion>& page) {
        std::vector<const BackupVersion*> wanted;
        std::unordered_set<std::uint64_t> seen;
        for (const BackupVersion& version : page) {
            if (!seen.insert(version.version_id).second) {
                continue;
            }
            const bool storable = !unstorable_field(server, version);
            if (storable && is_version_synced(db_, static_cast<std::int64_t>(version.version_id))) {
                continue;
            }
            wanted.push_back(&version);
            ++progress_.versions_known;
            progress_.bytes_known = saturating_add(progress_.bytes_known, version.file_size);
        }
        if (!wanted.empty()) {
            report();
        }
        return wanted;
    }

    void sync_version(const ServerInfo& server, const BackupVersion& version) {
        const auto unstorable = unstorable_field(server, version);
        progress_.current_file = version.file_name;
        report();
        const std::string destination = destination_path(
            sync_folder_,
            DestinationParts{server.name, version.app_name, version.created_at, version.file_name});
        if (unstorable) {
            download_failed(version, *unstorable);
            return;
        }
        sweeper_.before_download_into(std::filesystem::path(destination).parent_path().string());
        auto written = client_.download_version(version.version_id, destination);
        if (!written) {
            download_failed(version, written.error());
            return;
        }
        ++files_;
        bytes_ = saturating_add(bytes_, *written);
        ++progress_.versions_done;
        progress_.bytes_done = bytes_;
        report();
        // A failed insert is not counted: the version is simply downloaded again
        // by a later run that lists it.
        static_cast<void>(
            record_synced_file(db_, NewSyncedFile{
                                        .version_id = static_cast<std::int64_t>(version.version_id),
                                        .server_id = static_cast<std::int64_t>(server.id),
                                        .server_name = server.name,
                                        .app_name = version.app_name,
                                        .backup_type = version.backup_type,
                                        .file_name = version.file_name,
                                        .file_size = static_cast<std::int64_t>(version.file_size),
                                        .file_hash = version.file_hash,
                                        .local_path = destination,
                                        .synced_at = local_time_now(),
                                    }));
    }

    void download_failed(const BackupVersion& version, const std::string& error) {
        log("[sync] Download failed for version " + std::to_string(version.version_id) + ": " +
            error + "\n");
        ++errors_;
        ++progress_.versions_done;
        report();
    }

    void log(const std::string& line) {
        if (failure_lines_.size() < kept_failure_lines_per_run) {
            failure_lines_.push_back(line.substr(0, line.size() - (line.ends_with('\n') ? 1 : 0)));
        }
        if (env_.log) {
            env_.log(line);
        } else {
            write_to_stderr(line);
        }
    }

    const SyncEnvironment& env_;
    LocalDb& db_;
    ApiClient& client_;
    const std::string sync_folder_;
    const std::optional<std::string> since_;
    PartialDownloadSweeper sweeper_;
    std::int64_t files_ = 0;
    std::int64_t bytes_ = 0;
    std::int64_t errors_ = 0;
    SyncProgress progress_;
    std::vector<std::string> failure_lines_;
};

bool absent_or_empty(const std::optional<std::string>& value) {
    return !value || value->empty();
}

}  // namespace

SyncEnvironment system_sync_environment() {
    return SyncEnvironment{
        .db_path = db_path(),
        .default_sync_path = default_sync_path(),
        .http = HttpOptions{},
        .log = write_to_stderr,
        .progress = {},
    };
}

SyncResult run_sync(const SyncEnvironment& env) {
    auto opened = LocalDb::open(env.db_path);
    if (!opened) {
        return SyncResult{0, 0, 1, "Cannot open local DB: " + opened.error()};
    }
    LocalDb& db = *opened;

    // Every key is read once, here: a change during the run is seen by the next run.
    const auto server_url = get_config(db, config_key::server_url);
    if (absent_or_empty(server_url)) {
        return SyncResult{0, 0, 0, "Not configured \u2014 open Settings to connect to the server."};
    }
    auto token = get_config(db, config_key::desktop_token);
    if (absent_or_empty(token)) {
        return SyncResult{0, 0, 0, "Not authenticated \u2014 open Settings to log in."};
    }
    std::string sync_folder = get_config(db, config_key::sync_path).value_or(env.default_sync_path);
    auto since = get_config(db, config_key::last_sync_time);

    const std::int64_t log_id = start_sync_log(db).value_or(0);
    // The next run lists versions since this moment, the start of this run's
    // listing: a version the server receives while this run is under way is then
    // still listed next time.
    const std::string listed_from = local_time_now();
    ApiClient client = ApiClient::with_token(*server_url, std::move(*token), env.http);

    Run run(env, db, client, std::move(sync_folder), std::move(since));
    run.report();
    auto servers = client.get_servers();
    if (!servers) {
        std::string message = "Failed to fetch servers: " + servers.error();
        static_cast<void>(finish_sync_log(db, log_id, 0, 0, 1, message));
        run.report_finished();
        return SyncResult{0, 0, 1, std::move(message)};
    }

    for (const ServerInfo& server : *servers) {
        run.sync_server(server);
    }

    // Failures of the bookkeeping below are ignored: the downloads already happened.
    SyncResult result = run.result(run.summary());
    // A run that failed a listing or a download keeps the previous since point, so
    // the next run is offered those versions again instead of skipping them for good.
    if (result.errors == 0) {
        static_cast<void>(set_config(db, config_key::last_sync_time, listed_from));
    }
    if (log_id != 0) {
        static_cast<void>(record_run_failures(db, log_id, run.failure_lines()));
    }
    static_cast<void>(finish_sync_log(db, log_id, result.files_downloaded, result.bytes_downloaded,
                                      result.errors, result.message));
    static_cast<void>(prune_sync_log(db, kept_log_rows));
    run.report_finished();
    return result;
}

}  // namespace zv
