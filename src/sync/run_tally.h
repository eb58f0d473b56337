#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/failed_files.h"
#include "store/run_failures.h"
#include "sync/sync_progress.h"
#include "sync/sync_result.h"
#include "sync/sync_run.h"

namespace zv {

// What one run has counted and told so far: the figures of its SyncResult, its
// progress reports and its "[sync] ..." failure lines. Shared by the threads of
// a run (the one that lists, the ones that download, the one that commits):
// every call takes one mutex, and the log and the progress sink are called
// under it, so neither is ever called concurrently with itself, and each report
// carries the figures as they stand after the call. A report costs no
// allocation. The environment must outlive the tally.
class RunTally {
  public:
    // Where a version of the run belongs, for the list of the files it could
    // not sync: the server's and application's names and the folder it goes
    // into (full path).
    struct VersionPlace {
        std::string server_name;
        std::string app_name;
        std::string folder;
    };

    explicit RunTally(const SyncEnvironment& env) : env_(env) {}

    // Reports the figures as they stand.
    void report();
    // A listing page brought `versions` to download, of `bytes` listed bytes.
    void listed(std::int64_t versions, std::uint64_t bytes);
    // The download of a version named `file_name` (as the server sent it) began.
    void started(const std::string& file_name);
    // `bytes` more bytes of a download in flight arrived.
    void received(std::uint64_t bytes);
    // A version is downloaded and committed (its row written): `bytes` is its
    // byte count. Tells the environment's `recorded` too.
    void downloaded(std::uint64_t bytes);
    // Version `version_id` belongs to `place` (told before it can fail).
    void placed(std::uint64_t version_id, VersionPlace place);
    // A version named `file_name` failed: "[sync] Download failed for version
    // {id}: {failure's text}", kept with the failure's kind (and, as the
    // line's subject, the folder the failure names, Failure::folder).
    void version_failed(std::uint64_t version_id, const std::string& file_name,
                        const Failure& failure);
    // A version's file is complete but its row could not be written:
    // "[sync] Could not record version {id}: {store error}" (kind record); an
    // error, not a download.
    void record_failed(std::uint64_t version_id, const std::string& file_name,
                       const std::string& error);
    // A listing failed: "[sync] Error fetching backups for {server}: {failure's
    // text}", kept with the failure's kind.
    void listing_failed(const std::string& server_name, const Failure& failure);
    // The server refused the token: "[sync] Sign-in expired — sign in again in
    // Settings" (sign_in_expired_text, kind unauthorized), one error however
    // often it is told.
    void sign_in_expired();
    // A version named `file_name` was not tried, because the run stopped
    // asking a server that no longer answered: no line and no error of its
    // own (server_stopped_answering tells them all), but its download has
    // ended and it is one of the files the run could not sync.
    void not_tried(std::uint64_t version_id, const std::string& file_name);
    // The run stopped asking a server that no longer answered: one error and
    // one line, "[sync] The server stopped answering — {n} version(s) not
    // tried", followed by ", {m} server(s) not listed" when the run left some
    // servers' listings unasked (kind connection, scope run); n counts the
    // not_tried versions.
    void server_stopped_answering(std::int64_t servers_not_listed);
    // The run was asked to stop and ended early: its summary says so (result()).
    void stopped_on_request();
    // Every listing is in: the known figures are final.
    void listing_complete();
    // The run's last report.
    void finish();

    // The figures, with the summary "Downloaded {n} file(s) ({size}) — {e} error(s)",
    // or, for a run that stopped on request, "Stopped — downloaded {n} file(s)
    // ({size}) before stopping", followed by " — {e} error(s)" when errors came
    // before the stop.
    [[nodiscard]] SyncResult result() const;
    // The failure lines without their newline, each with the file it is about
    // and its structure, the first kept_failure_lines_per_run.
    [[nodiscard]] std::vector<FailureRow> failure_lines() const;
    // Every version the run could not sync (failed or not tried), in the order
    // they ended, the first kept_failed_files_per_run.
    [[nodiscard]] std::vector<FailedFile> failed_files() const;

  private:
    // Logs row.line + "\n" and keeps the row (without its newline).
    void log(FailureRow row);  // requires mutex_
    void report_locked();      // requires mutex_
    // Keeps a version that was not synced for failed_files().
    void keep_failed(std::uint64_t version_id, const std::string& file_name, FailureKind kind,
                     const std::string& error);  // requires mutex_

    const SyncEnvironment& env_;

    mutable std::mutex mutex_;
    // Guarded by mutex_:
    std::int64_t files_ = 0;
    std::int64_t bytes_ = 0;
    std::int64_t errors_ = 0;
    SyncProgress progress_;
    std::vector<FailureRow> failure_lines_;
    bool sign_in_expired_ = false;
    std::unordered_map<std::uint64_t, VersionPlace> places_;
    std::vector<FailedFile> failed_files_;
    std::int64_t not_tried_ = 0;
    bool stopped_on_request_ = false;
};

// Adds an unsigned count to a signed total, saturating instead of overflowing.
[[nodiscard]] std::int64_t saturating_add(std::int64_t total, std::uint64_t amount);

// Writes one line to standard error in one write, so that lines of concurrent
// writers do not interleave.
void write_to_stderr(std::string_view line);

}  // namespace zv
