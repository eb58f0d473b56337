#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "api/http_options.h"
#include "platform/env.h"
#include "platform/stop_signal.h"
#include "sync/sync_progress.h"
#include "sync/sync_result.h"

namespace zv {

// Where a run finds its store and its disk, and where it reports per-item problems.
struct SyncEnvironment {
    std::string db_path;            // path of local.db
    std::string default_sync_path;  // used when sync_path is not configured
    HttpOptions http;
    // Receives each "[sync] ..." line, newline included, never concurrently with
    // itself. Defaults to standard error.
    std::function<void(std::string_view line)> log;
    // Receives the run's progress reports; may be empty.
    SyncProgressSink progress;
    // The disk and the clock: the run's store, its folders and files, its
    // flushes and renames and the times it reads all go through it. Never
    // null; must outlive every run that uses it.
    const Env* system = &system_env();
    // Told each time a downloaded version's row is written (on the run's
    // committing thread, never concurrently with itself), so that what reads
    // new files back can start; may be empty. Must return at once.
    std::function<void()> recorded;
    // Once requested, the run ends early (run_sync); may be null (the run
    // cannot be stopped).
    std::shared_ptr<StopSignal> stop{};
};

// The environment of the running agent: db_path(), default_sync_path(),
// standard error and system_env(), asked of the system now.
[[nodiscard]] SyncEnvironment system_sync_environment();

// One sync run: lists every server's new backup versions and downloads each one
// that is not yet recorded into {sync folder}/{server}/{app}/{date}/{file}.
// Never fails; see SyncResult.
//
// Listing pages are asked for in order on the calling thread; up to four
// versions download at once on threads of the run, and finished files are made
// final (flushed, renamed, recorded) in groups while later ones download. The
// result, the rows, the texts and the summary are those of a run that took the
// versions one by one; only the order of the "[sync] ..." lines and of the rows'
// synced_at may differ. A row is only ever written for a file that is complete
// under its final name on the disk, and, while the setting verify_downloads
// is on (its default), only for one whose SHA-256 matched the version's
// file_hash when that is a SHA-256 (fetch_version: a mismatch fails the
// version and leaves no file). A large download that broke off is continued by
// the next run rather than started again (fetch_version); its byte count is
// the whole file's. Rows belong to the configured server (server_origin): a
// version recorded from another server hides nothing. A run without errors
// stores the local time at which its listing began as last_sync_time (when
// server_url is still the one it listed); a run with errors leaves it as it
// was, so what failed is listed again. A finished file whose row cannot be
// written is such an error ("[sync] Could not record version N: ..."; the file
// stays). Listings ask from listing_overlap before the stored point. A stored
// sync folder that is not an absolute path (check_sync_folder_path; an older
// version saved any text) ends the run before any request, with one error and
// a logged run: "This folder cannot be used: {reason} — choose another in
// Settings." Once as many requests in a row as run at once found no server
// (ServerSilence), the run starts no more: the versions it listed and did not
// try, and the servers it did not list, are told in one error line, "[sync]
// The server stopped answering — {n} version(s) not tried[, {m} server(s) not
// listed]". Every version the run could not sync (failed or not tried) is kept
// with its server, application and folder in the run's list of failed files
// (record_failed_files).
//
// Once env.stop is requested the run starts nothing more, its transfers under
// way end within about a second (a download that broke off after
// min_kept_bytes keeps its part for the next run to continue, as after a
// dropped connection), downloads already complete are still made final and
// recorded, and the run ends with the summary "Stopped — downloaded {n}
// file(s) ({size}) before stopping" (RunTally::result). What ended because of
// the stop is no error and no failed file; the since point stays, so the next
// run lists and fetches the rest. Does not serialise itself against other
// runs: callers go through SyncCoordinator.
[[nodiscard]] SyncResult run_sync(const SyncEnvironment& env);

// A run's result with the id of the sync_log row it wrote (0 when it wrote
// none: the store could not be opened, or nothing was configured).
struct LoggedSyncResult {
    SyncResult result;
    std::int64_t log_id = 0;
};

// run_sync, with the run's sync_log row, for what is done after a run and
// belongs to it (the health ping's failure line).
[[nodiscard]] LoggedSyncResult run_sync_logged(const SyncEnvironment& env);

}  // namespace zv
