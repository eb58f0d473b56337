#include "sync/sync_run.h"

#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "api/api_client.h"
#include "platform/join_path.h"
#include "platform/local_time.h"
#include "platform/worker_pool.h"
#include "store/config.h"
#include "store/failed_files.h"
#include "store/local_db.h"
#include "store/records.h"
#include "store/run_failures.h"
#include "store/settings_table.h"
#include "store/store_paths.h"
#include "store/stored_connection.h"
#include "store/transaction.h"
#include "sync/destination.h"
#include "sync/disk_guard.h"
#include "sync/group_committer.h"
#include "sync/listing_pager.h"
#include "sync/listing_since.h"
#include "sync/partial_sweeper.h"
#include "sync/rate_limiter.h"
#include "sync/retention_removal.h"
#include "sync/run_tally.h"
#include "sync/server_silence.h"
#include "sync/staging_folders.h"
#include "sync/sync_folder.h"
#include "sync/sync_folder_check.h"
#include "sync/version_fetch.h"
#include "sync/versions_in_flight.h"

namespace zv {

namespace {

constexpr std::uint32_t page_size = 50;
constexpr std::int64_t kept_log_rows = 200;
constexpr auto store_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
// Downloads at once: enough to hide a remote server's round trips and to keep
// a fast link busy while files are flushed, few enough for any server.
constexpr std::size_t parallel_downloads = 4;
// Versions listed but not yet started: about two listing pages.
constexpr std::size_t queued_downloads = std::size_t{2} * page_size;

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

// One version to download, as the listing thread hands it to a worker.
struct VersionJob {
    std::uint64_t sequence = 0;
    std::int64_t server_id = 0;
    std::string server_name;
    BackupVersion version;
    DestinationLayout layout;
    std::string destination;
};

// The state of one run between its start and its summary. The calling thread
// lists, checks and hands versions to the download workers; the committer
// makes finished downloads final. Both use the store under db_mutex_. Its
// folders and files, and the committer's clocks, are those of `system`.
class Run {
  public:
    Run(const Env& system, LocalDb& db, ApiClient& client, RunTally& tally, std::string origin,
        std::string sync_folder, std::optional<std::string> since, bool verify_downloads,
        RateLimiter* limiter, std::optional<std::uint32_t> min_free_mib,
        std::shared_ptr<const StopSignal> stop)
        : db_(db),
          client_(client),
          tally_(tally),
          origin_(std::move(origin)),
          sync_folder_(sync_folder),
          folders_(system, sync_folder),
          disk_guard_(system, std::move(sync_folder), min_free_mib),
          since_(std::move(since)),
          verify_downloads_(verify_downloads),
          limiter_(limiter),
          stop_(std::move(stop)),
          sweeper_(system,
                   [this](std::span<const std::int64_t> ids) {
                       const std::lock_guard lock(db_mutex_);
                       return synced_versions_among(db_, origin_, ids);
                   }),
          staging_(folders_, [this](const Folder& staging) { sweeper_.sweep(staging); }),
          committer_(
              system, db_, db_mutex_, tally_,
              [this](std::uint64_t version_id, const std::string& destination) {
                  in_flight_.resolve(version_id, destination);
              },
              GroupCommitter::Limits{}),
          in_flight_([this] { committer_.hurry(); }),
          workers_(parallel_downloads, queued_downloads) {}

    // Lists `server` and starts its new versions. Gives whether its listing
    // went through to its last page (what retention waits for).
    bool sync_server(const ServerInfo& server) {
        bool complete = true;
        for (std::uint32_t page = 1; !stopped(); ++page) {
            auto listing = client_.list_backups(page, page_size, server.id, since_);
            if (!listing) {
                if (stop_requested()) {
                    return false;  // ended by the stop: no failure of the server's
                }
                if (client_.token_refused()) {
                    tally_.sign_in_expired();
                } else {
                    silence_.failed(listing.error());
                    tally_.listing_failed(server.name, listing.error());
                }
                return false;
            }
            silence_.answered();
            // The run counts its own pages; the page figure the server returns is not used.
            const PageVerdict verdict = pager_.after_page(page, *listing);
            if (verdict.brought_new) {
                for (const BackupVersion* version :
                     versions_to_download(server, listing->versions)) {
                    start(server, *version);
                }
            }
            if (verdict.failure) {
                tally_.listing_failed(
                    server.name, Failure{.kind = FailureKind::parse, .text = *verdict.failure});
                complete = false;
            }
            if (!verdict.more) {
                return complete;
            }
        }
        return false;
    }

    // True once the server refused the token, or stopped answering: the run
    // starts no more requests (those in flight end as they do), since every
    // one of them would fail the same way.
    [[nodiscard]] bool stopped() const {
        return stop_requested() || client_.token_refused() || silence_.gone();
    }

    // True once the run was asked to stop (SyncEnvironment::stop).
    [[nodiscard]] bool stop_requested() const { return stop_ && stop_->requested(); }

    // True once the run stopped for a server that no longer answered (and
    // not for a refused sign-in, which tells its own line, nor on request).
    [[nodiscard]] bool server_gone() const {
        return silence_.gone() && !client_.token_refused() && !stop_requested();
    }

    // Also when the listing ends early (an exception): the committer must be
    // done before in_flight_, which it tells, goes.
    ~Run() { finish(); }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // Waits for every download to end and be committed.
    void finish() {
        workers_.finish();
        committer_.drain();
    }

  private:
    // The versions of one listing page that the store does not record, each
    // once, in the page's order; they are announced to the tally before the
    // first of them is downloaded. A version whose id or size the store cannot
    // hold is kept: its download fails with the reason.
    std::vector<const BackupVersion*> versions_to_download(const ServerInfo& server,
                                                           const std::vector<BackupVersion>& page) {
        std::vector<const BackupVersion*> candidates;
        std::vector<std::uint64_t> ids;
        std::unordered_set<std::uint64_t> seen;
        for (const BackupVersion& version : page) {
            if (seen.insert(version.version_id).second) {
                candidates.push_back(&version);
                ids.push_back(version.version_id);
            }
        }
        // A version still in flight from an earlier page is checked once its
        // outcome is in the store, as it would be after a one-by-one run.
        in_flight_.wait_for_versions(ids);
        std::vector<std::int64_t> storable_ids;
        for (const BackupVersion* version : candidates) {
            if (!unstorable_field(server, *version)) {
                storable_ids.push_back(static_cast<std::int64_t>(version->version_id));
            }
        }
        std::unordered_set<std::int64_t> synced;
        {
            const std::lock_guard lock(db_mutex_);
            synced = synced_versions_among(db_, origin_, storable_ids);
        }
        std::vector<const BackupVersion*> wanted;
        std::uint64_t listed_bytes = 0;
        for (const BackupVersion* version : candidates) {
            const bool storable = !unstorable_field(server, *version);
            if (storable && synced.contains(static_cast<std::int64_t>(version->version_id))) {
                continue;
            }
            wanted.push_back(version);
            listed_bytes += version->file_size;
        }
        if (!wanted.empty()) {
            tally_.listed(static_cast<std::int64_t>(wanted.size()), listed_bytes);
        }
        return wanted;
    }

    // Hands one version to the workers, or fails it at once.
    void start(const ServerInfo& server, const BackupVersion& version) {
        DestinationLayout layout = destination_layout(DestinationParts{
            .server_name = server.name,
            .app_name = version.app_name,
            .created_at = version.created_at,
            .file_name = version.file_name,
            .version_id = version.version_id,
        });
        tally_.placed(version.version_id,
                      RunTally::VersionPlace{
                          .server_name = server.name,
                          .app_name = version.app_name,
                          .folder = join_path(sync_folder_, layout_folder_text(layout)),
                      });
        if (const auto unstorable = unstorable_field(server, version)) {
            tally_.started(version.file_name);
            tally_.version_failed(version.version_id, version.file_name,
                                  Failure{.kind = FailureKind::other, .text = *unstorable});
            return;
        }
        auto destination = own_destination(layout, version.version_id);
        if (!destination) {
            tally_.started(version.file_name);
            tally_.version_failed(version.version_id, version.file_name, destination.error());
            return;
        }
        in_flight_.wait_for_destination(*destination);
        in_flight_.add(version.version_id, *destination);
        workers_.submit([this, job = VersionJob{.sequence = next_sequence_++,
                                                .server_id = static_cast<std::int64_t>(server.id),
                                                .server_name = server.name,
                                                .version = version,
                                                .layout = std::move(layout),
                                                .destination = std::move(*destination)}]() mutable {
            download(job);
        });
    }

    // The destination of a version: its layout's path, unless that file
    // holds another version's bytes (recorded, or claimed earlier in this
    // run); then the same name marked with the version id, so that no
    // version's file is ever overwritten by another's. Failure text:
    // "Cannot create file: {relative path} belongs to another version" when
    // even the marked name is taken (a server that names files so).
    std::expected<std::string, Failure> own_destination(DestinationLayout& layout,
                                                        std::uint64_t version_id) {
        std::string path = layout_path(sync_folder_, layout);
        if (held_by_other_version(path, version_id)) {
            layout.file_name = versioned_name(layout.file_name, version_id);
            path = layout_path(sync_folder_, layout);
            if (held_by_other_version(path, version_id)) {
                return std::unexpected(
                    Failure{.kind = FailureKind::cannot_create,
                            .text = "Cannot create file: " + layout_folder_text(layout) + "/" +
                                    layout.file_name + " belongs to another version"});
            }
        }
        claimed_.insert_or_assign(path, version_id);
        return path;
    }

    bool held_by_other_version(const std::string& path, std::uint64_t version_id) {
        if (const auto claim = claimed_.find(path);
            claim != claimed_.end() && claim->second != version_id) {
            return true;
        }
        const std::lock_guard lock(db_mutex_);
        return path_held_by_other_version(db_, origin_, path,
                                          static_cast<std::int64_t>(version_id));
    }

    // On a worker thread.
    void download(VersionJob& job) {
        const BackupVersion& version = job.version;
        if (stopped()) {
            // A version left by a stop on request is simply fetched next time.
            if (server_gone()) {
                tally_.not_tried(version.version_id, version.file_name);
            }
            in_flight_.resolve(version.version_id, job.destination);
            return;
        }
        try {
            tally_.started(version.file_name);
            // Held until the download has ended: its bytes count against the
            // free space while the run's other downloads ask for theirs.
            auto claim = disk_guard_.admit(version.file_name, version.file_size);
            if (!claim) {
                fail(job, claim.error());
                return;
            }
            auto fetched = fetch_version(
                client_,
                VersionFetch{
                    .version_id = version.version_id,
                    .file_size = version.file_size,
                    .file_hash = version.file_hash,
                    .destination = job.destination,
                    .folder =
                        [this, &job](bool create) {
                            return folders_.open(job.layout.folders, create);
                        },
                    .staging =
                        [this, &job](const std::shared_ptr<const Folder>& /*destination*/,
                                     bool create) {
                            return staging_.for_folder(job.layout.folders, create);
                        },
                    .verify = verify_downloads_,
                    .limiter = limiter_,
                    .blocks = blocks_,
                },
                [this](std::uint64_t bytes) { tally_.received(bytes); });
            if (!fetched) {
                if (stop_requested()) {
                    // Broken off by the stop: its kept part, if any, waits for the next run.
                    in_flight_.resolve(version.version_id, job.destination);
                    return;
                }
                silence_.failed(fetched.error());
                fail(job, fetched.error());
                return;
            }
            silence_.answered();
            committer_.add(FinishedDownload{
                .sequence = job.sequence,
                .version_id = version.version_id,
                .bytes = fetched->bytes,
                .file = std::move(fetched->file),
                .row =
                    NewSyncedFile{
                        .version_id = static_cast<std::int64_t>(version.version_id),
                        .server_id = job.server_id,
                        .server_name = job.server_name,
                        .app_name = version.app_name,
                        .backup_type = version.backup_type,
                        .file_name = version.file_name,
                        .file_size = static_cast<std::int64_t>(version.file_size),
                        .file_hash = version.file_hash,
                        .local_path = job.destination,
                        .synced_at = {},
                        .origin = origin_,
                        .created_at = version.created_at,
                    },
            });
        } catch (...) {
            // Only resource exhaustion gets here; the version fails, the run goes on.
            fail(job, Failure{.kind = FailureKind::other, .text = "Unknown error"});
        }
    }

    // A download refused for the token is the run's one failure of that
    // kind, and so is any that ended while the run stopped for it.
    void fail(const VersionJob& job, const Failure& failure) {
        if (client_.token_refused()) {
            tally_.sign_in_expired();
        } else {
            tally_.version_failed(job.version.version_id, job.version.file_name, failure);
        }
        in_flight_.resolve(job.version.version_id, job.destination);
    }

    LocalDb& db_;
    std::mutex db_mutex_;  // guards db_ between the listing thread and the committer
    ApiClient& client_;
    RunTally& tally_;
    const std::string origin_;  // server_origin of the server URL: rows belong to it
    const std::string sync_folder_;
    SyncFolder folders_;    // the sync folder and the folders below it, held open
    DiskGuard disk_guard_;  // shared by the workers
    const std::optional<std::string> since_;
    const bool verify_downloads_;
    RateLimiter* const limiter_;                    // shared by the workers; null: no limit
    const std::shared_ptr<const StopSignal> stop_;  // null: the run is never stopped
    // Shared by the workers: as many blocks are kept for reuse as one block
    // per download at a time needs.
    const std::shared_ptr<DirectBlocks> blocks_ =
        std::make_shared<DirectBlocks>(parallel_downloads);
    const PartialDownloadSweeper sweeper_;
    StagingFolders staging_;         // shared by the workers; sweeps with sweeper_
    ListingPager pager_{page_size};  // listing thread only
    // As many requests in a row that found no server as can be in flight at
    // once: every transfer under way failed for it, and no answer came since.
    ServerSilence silence_{static_cast<std::int64_t>(parallel_downloads)};
    std::uint64_t next_sequence_ = 0;  // listing thread only
    // Listing thread only: the destination each version of this run was given.
    std::unordered_map<std::string, std::uint64_t> claimed_;
    // Declared in the order they must start. Their destruction order does not
    // stop them: ~Run() calls finish() first, which ends the workers (they hand
    // work to the committer) and then drains the committer (it tells
    // in_flight_), so no thread of theirs still runs when in_flight_ goes.
    GroupCommitter committer_;
    VersionsInFlight in_flight_;
    WorkerPool workers_;  // the downloads
};

// The retention policy after a run, for the servers whose listing completed:
// a server that could not be listed may hold versions the store does not
// know yet, and its feeds' newest versions are not known to be the newest.
// Its failures are lines of the run, never errors: the run's downloads and
// its message stay as they were.
void remove_after_run(const Env& system, LocalDb& db, const SyncEnvironment& env,
                      std::int64_t log_id, const std::string& sync_folder,
                      const std::string& origin, const RetentionSettings& settings,
                      const std::unordered_set<std::int64_t>& listed_servers) {
    auto plan = plan_stored_retention(db, origin, settings,
                                      std::chrono::floor<std::chrono::seconds>(system.now()));
    if (!plan) {
        const std::string line =
            "[sync] Could not plan the removal of old versions: " + plan.error();
        if (env.log) {
            env.log(line + "\n");
        }
        if (log_id != 0) {
            static_cast<void>(append_failure_row(db, log_id,
                                                 FailureRow{.line = line,
                                                            .file_name = {},
                                                            .scope = FailureScope::other,
                                                            .kind = FailureKind::record,
                                                            .version_id = 0,
                                                            .subject = {},
                                                            .error = line}));
        }
        return;
    }
    std::vector<RetentionEntry> due;
    for (RetentionEntry& entry : plan->remove) {
        if (listed_servers.contains(entry.server_id)) {
            due.push_back(std::move(entry));
        }
    }
    const RetentionRemovals removed = remove_old_versions(system, db, sync_folder, due);
    for (const FailureRow& row : removed.failures) {
        if (env.log) {
            env.log(row.line + "\n");
        }
        if (log_id != 0) {
            static_cast<void>(append_failure_row(db, log_id, row));
        }
    }
    if (log_id != 0 && removed.files > 0) {
        static_cast<void>(record_sync_removals(db, log_id, removed.files, removed.bytes));
    }
}

}  // namespace

SyncEnvironment system_sync_environment() {
    return SyncEnvironment{
        .db_path = db_path(),
        .default_sync_path = default_sync_path(),
        .http = HttpOptions{},
        .log = write_to_stderr,
        .progress = {},
        .system = &system_env(),
        .recorded = {},
        .stop = {},
    };
}

SyncResult run_sync(const SyncEnvironment& env) {
    return run_sync_logged(env).result;
}

LoggedSyncResult run_sync_logged(const SyncEnvironment& env) {
    const Env& system = *env.system;
    auto opened = LocalDb::open(env.db_path, system);
    if (!opened) {
        return {SyncResult{0, 0, 1, "Cannot open local DB: " + opened.error()}};
    }
    LocalDb& db = *opened;

    // Every key is read once, here: a change during the run is seen by the next run.
    auto connection = stored_connection(db, EmptyStoredValue::counts_as_missing);
    if (!connection) {
        return {SyncResult{0, 0, 0,
                           connection.error().kind == FailureKind::not_configured
                               ? "Not configured \u2014 open Settings to connect to the server."
                               : "Not authenticated \u2014 open Settings to log in."}};
    }
    const std::string server_url = std::move(connection->server_url);
    std::string sync_folder = get_config(db, config_key::sync_path).value_or(env.default_sync_path);
    // Saving refuses such a folder, but an older version stored any text: a
    // relative one would put the backups wherever this process was started.
    if (auto usable = check_sync_folder_path(sync_folder); !usable) {
        std::string message = usable.error() + " \u2014 choose another in Settings.";
        const std::int64_t refused_log_id = start_sync_log(db).value_or(0);
        static_cast<void>(finish_sync_log(db, refused_log_id, 0, 0, 1, message));
        return {SyncResult{0, 0, 1, std::move(message)}, refused_log_id};
    }
    // The stored point stays as it is; the listing asks from well before it.
    auto since = listing_since(get_config(db, config_key::last_sync_time));
    const bool verify_downloads = read_flag_setting(db, setting::verify_downloads);
    const std::uint32_t limit_kib = read_count_setting(db, setting::download_limit_kib).value_or(0);
    const std::optional<std::uint32_t> min_free_mib = read_count_setting(db, setting::min_free_mib);
    const RetentionSettings retention = read_retention_settings(db);
    const std::string retention_folder = sync_folder;

    const std::int64_t log_id = start_sync_log(db).value_or(0);
    // The next run lists versions since this moment, the start of this run's
    // listing: a version the server receives while this run is under way is then
    // still listed next time.
    const std::string listed_from = format_local_time(system.now());
    HttpOptions http = env.http;
    if (env.stop) {
        http.stop = env.stop;
    }
    ApiClient client = ApiClient::with_token(server_url, std::move(connection->token), http);
    const auto stop_requested = [&env] { return env.stop && env.stop->requested(); };

    RunTally tally(env);
    tally.report();
    auto servers = client.get_servers();
    if (!servers && stop_requested()) {
        tally.stopped_on_request();
        SyncResult stopped = tally.result();
        static_cast<void>(finish_sync_log(db, log_id, 0, 0, 0, stopped.message));
        tally.finish();
        return {std::move(stopped), log_id};
    }
    if (!servers) {
        std::string message = "Failed to fetch servers: " + servers.error();
        static_cast<void>(finish_sync_log(db, log_id, 0, 0, 1, message));
        tally.finish();
        return {SyncResult{0, 0, 1, std::move(message)}, log_id};
    }

    std::unordered_set<std::int64_t> listed_servers;
    bool stopped_on_request = false;
    {
        // One bucket for the whole run: the limit holds for all parallel downloads together.
        std::optional<RateLimiter> limiter;
        if (limit_kib > 0) {
            limiter.emplace(std::uint64_t{limit_kib} * 1024U, limiter_clock(system), env.stop);
        }
        Run run(system, db, client, tally, server_origin(server_url), std::move(sync_folder),
                std::move(since), verify_downloads, limiter ? &*limiter : nullptr, min_free_mib,
                env.stop);
        std::int64_t servers_not_listed = 0;
        for (const ServerInfo& server : *servers) {
            if (run.stopped()) {
                ++servers_not_listed;
                continue;
            }
            if (run.sync_server(server)) {
                listed_servers.insert(static_cast<std::int64_t>(server.id));
            }
        }
        tally.listing_complete();
        run.finish();
        stopped_on_request = run.stop_requested();
        if (stopped_on_request) {
            tally.stopped_on_request();
        } else if (run.server_gone()) {
            tally.server_stopped_answering(servers_not_listed);
        }
    }

    // Failures of the bookkeeping below are ignored: the downloads already happened.
    SyncResult result = tally.result();
    // A run that failed a listing or a download keeps the previous since point, so
    // the next run is offered those versions again instead of skipping them for good.
    // A sign-in to another server while this run listed dropped the since point:
    // this run's point is not the new server's, so it is only stored while the
    // server URL is still the one the run listed.
    // A stopped run leaves it too: what it did not fetch is listed again.
    if (result.errors == 0 && !stopped_on_request) {
        static_cast<void>(in_transaction(db, [&]() -> std::expected<void, std::string> {
            if (get_config(db, config_key::server_url) != server_url) {
                return {};
            }
            return set_config(db, config_key::last_sync_time, listed_from);
        }));
    }
    if (log_id != 0) {
        static_cast<void>(record_failure_rows(db, log_id, tally.failure_lines()));
        static_cast<void>(record_failed_files(db, log_id, tally.failed_files()));
    }
    // A stop asked for the run to end now: old versions wait for the next run.
    if (retention.enabled && !stopped_on_request && !listed_servers.empty()) {
        remove_after_run(system, db, env, log_id, retention_folder, server_origin(server_url),
                         retention, listed_servers);
    }
    static_cast<void>(finish_sync_log(db, log_id, result.files_downloaded, result.bytes_downloaded,
                                      result.errors, result.message));
    static_cast<void>(prune_sync_log(db, kept_log_rows));
    tally.finish();
    return {std::move(result), log_id};
}

}  // namespace zv
