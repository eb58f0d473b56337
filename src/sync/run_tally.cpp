/*
 * Keeps the running totals of one run behind a single mutex and turns each event into updated
 * figures, a progress report, a failure line or a mix of these. Public methods take the lock, and
 * the private helpers (log, keep_failed, report_locked) count on it being held. progress_ feeds
 * the live reports, while files_, bytes_ and errors_ feed the summary that result() builds. A
 * version's place has to be told before its failure, and the not_tried calls have to come before
 * server_stopped_answering, because the later call reads what the earlier one stored.
 */
#include "sync/run_tally.h"

#include <iostream>
#include <limits>

#include "store/run_failures.h"
#include "sync/failure_causes.h"
#include "sync/format_size.h"

namespace zv {

namespace {

// The store keeps signed ids; one that does not fit (refused for that reason
// before any download) is kept as none.
std::int64_t stored_id(std::uint64_t version_id) {
    // The largest id kept is 9223372036854775807; one more than that is stored as 0.
    return version_id > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? 0
               : static_cast<std::int64_t>(version_id);
}

}  // namespace

// Expects a total of zero or more, so that the subtraction giving the room cannot overflow. With 5
// left below the maximum, an amount of 4 is added as it is, while 5 or more gives the maximum. The
// cast back to signed is exact because the amount is then smaller than the room.
std::int64_t saturating_add(std::int64_t total, std::uint64_t amount) {
    const auto room = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - total);
    return amount >= room ? std::numeric_limits<std::int64_t>::max()
                          : total + static_cast<std::int64_t>(amount);
}

void write_to_stderr(std::string_view line) {
    std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cerr.flush();
}

// The sink runs with mutex_ held, so it must not call back into this tally: the mutex is not
// recursive. A slow sink also holds up every other thread that tells the tally something.
void RunTally::report_locked() {
    if (env_.progress) {
        env_.progress(progress_);
    }
}

void RunTally::report() {
    const std::lock_guard lock(mutex_);
    report_locked();
}

void RunTally::listed(std::int64_t versions, std::uint64_t bytes) {
    const std::lock_guard lock(mutex_);
    progress_.versions_known += versions;
    progress_.bytes_known = saturating_add(progress_.bytes_known, bytes);
    report_locked();
}

void RunTally::listing_complete() {
    const std::lock_guard lock(mutex_);
    progress_.listing_complete = true;
    report_locked();
}

// With several downloads in flight, current_file names the one that began last.
void RunTally::started(const std::string& file_name) {
    const std::lock_guard lock(mutex_);
    progress_.current_file = file_name;
    report_locked();
}

// Counts bytes as they arrive, whether or not the version is committed later. bytes_ grows only in
// downloaded(), so the bytes of a download that breaks off show in the progress but not in the
// summary.
void RunTally::received(std::uint64_t bytes) {
    const std::lock_guard lock(mutex_);
    progress_.bytes_done = saturating_add(progress_.bytes_done, bytes);
    report_locked();
}

void RunTally::downloaded(std::uint64_t bytes) {
    const std::lock_guard lock(mutex_);
    ++files_;
    bytes_ = saturating_add(bytes_, bytes);
    // versions_done goes up here and in version_failed, record_failed and not_tried, so a version
    // must end in exactly one of these four calls or it is counted twice.
    ++progress_.versions_done;
    report_locked();
    if (env_.recorded) {
        env_.recorded();
    }
}

void RunTally::placed(std::uint64_t version_id, VersionPlace place) {
    const std::lock_guard lock(mutex_);
    // A second call for the same id replaces the earlier place.
    places_.insert_or_assign(version_id, std::move(place));
}

void RunTally::keep_failed(std::uint64_t version_id, const std::string& file_name, FailureKind kind,
                           const std::string& error) {
    // Past the cap the file is left out of the list, but the callers still count it in their
    // figures.
    if (failed_files_.size() >= kept_failed_files_per_run) {
        return;
    }
    FailedFile file{
        .version_id = stored_id(version_id), .file_name = file_name, .kind = kind, .error = error};
    // Looks up the id as the server gave it, not the stored_id form, so a version whose id is
    // stored as 0 still finds its own place. Without a place the three names keep their defaults.
    if (const auto place = places_.find(version_id); place != places_.end()) {
        file.server_name = place->second.server_name;
        file.app_name = place->second.app_name;
        file.folder = place->second.folder;
    }
    failed_files_.push_back(std::move(file));
}

void RunTally::version_failed(std::uint64_t version_id, const std::string& file_name,
                              const Failure& failure) {
    const std::lock_guard lock(mutex_);
    log(FailureRow{
        .line = "[sync] Download failed for version " + std::to_string(version_id) + ": " +
                failure.text,
        .file_name = file_name,
        .scope = FailureScope::version,
        .kind = failure.kind,
        .version_id = stored_id(version_id),
        .subject = failure.folder,
        .error = failure.text,
    });
    keep_failed(version_id, file_name, failure.kind, failure.text);
    ++errors_;
    ++progress_.versions_done;
    report_locked();
}

void RunTally::record_failed(std::uint64_t version_id, const std::string& file_name,
                             const std::string& error) {
    const std::lock_guard lock(mutex_);
    log(FailureRow{
        .line = "[sync] Could not record version " + std::to_string(version_id) + ": " + error,
        .file_name = file_name,
        .scope = FailureScope::version,
        .kind = FailureKind::record,
        .version_id = stored_id(version_id),
        .subject = {},
        .error = error,
    });
    // The list gets the bare store error, while the log line above also names the version.
    keep_failed(version_id, file_name, FailureKind::record, error);
    ++errors_;
    ++progress_.versions_done;
    report_locked();
}

void RunTally::listing_failed(const std::string& server_name, const Failure& failure) {
    const std::lock_guard lock(mutex_);
    log(FailureRow{
        .line = "[sync] Error fetching backups for " + server_name + ": " + failure.text,
        .file_name = {},
        .scope = FailureScope::listing,
        .kind = failure.kind,
        .version_id = 0,
        .subject = server_name,
        .error = failure.text,
    });
    ++errors_;
}

void RunTally::sign_in_expired() {
    const std::lock_guard lock(mutex_);
    // Several threads can meet the refused token, so the flag lets only the first call through to
    // the log and the error count.
    if (sign_in_expired_) {
        return;
    }
    sign_in_expired_ = true;
    log(FailureRow{
        .line = "[sync] " + std::string(sign_in_expired_text),
        .file_name = {},
        .scope = FailureScope::run,
        .kind = FailureKind::unauthorized,
        .version_id = 0,
        .subject = {},
        .error = std::string(sign_in_expired_text),
    });
    ++errors_;
    report_locked();
}

void RunTally::not_tried(std::uint64_t version_id, const std::string& file_name) {
    const std::lock_guard lock(mutex_);
    // Listed as a connection failure, but errors_ stays as it is: server_stopped_answering adds
    // one error for the whole group.
    keep_failed(version_id, file_name, FailureKind::connection,
                "Not tried: the server stopped answering");
    ++not_tried_;
    ++progress_.versions_done;
    report_locked();
}

// Call it after the last not_tried, since the text takes not_tried_ as it stands. With 3 versions
// not tried and 2 servers not listed it ends in "3 version(s) not tried, 2 server(s) not listed".
void RunTally::server_stopped_answering(std::int64_t servers_not_listed) {
    const std::lock_guard lock(mutex_);
    std::string text = "The server stopped answering \u2014 " + std::to_string(not_tried_) +
                       " version(s) not tried";
    if (servers_not_listed > 0) {
        text += ", " + std::to_string(servers_not_listed) + " server(s) not listed";
    }
    log(FailureRow{
        .line = "[sync] " + text,
        .file_name = {},
        .scope = FailureScope::run,
        .kind = FailureKind::connection,
        .version_id = 0,
        .subject = {},
        .error = text,
    });
    ++errors_;
    report_locked();
}

void RunTally::finish() {
    const std::lock_guard lock(mutex_);
    progress_.finished = true;
    progress_.listing_complete = true;  // also when listing the servers failed
    report_locked();
}

void RunTally::stopped_on_request() {
    const std::lock_guard lock(mutex_);
    stopped_on_request_ = true;
}

SyncResult RunTally::result() const {
    const std::lock_guard lock(mutex_);
    const std::string files_text =
        std::to_string(files_) + " file(s) (" + format_size(bytes_) + ")";
    const std::string errors_text = std::to_string(errors_) + " error(s)";
    // The stopped form mentions errors only when there are some; the normal form also says "0
    // error(s)".
    if (stopped_on_request_) {
        std::string message = "Stopped \u2014 downloaded " + files_text + " before stopping";
        if (errors_ > 0) {
            message += " \u2014 " + errors_text;
        }
        return SyncResult{files_, bytes_, errors_, std::move(message)};
    }
    return SyncResult{files_, bytes_, errors_,
                      "Downloaded " + files_text + " \u2014 " + errors_text};
}

std::vector<FailureRow> RunTally::failure_lines() const {
    const std::lock_guard lock(mutex_);
    return failure_lines_;
}

std::vector<FailedFile> RunTally::failed_files() const {
    const std::lock_guard lock(mutex_);
    return failed_files_;
}

// Takes the row by value and builds the line first, because the row may be moved into the list.
// The cap limits only what is kept: later lines still reach the log, or standard error when the
// environment has no log.
void RunTally::log(FailureRow row) {
    const std::string line = row.line + "\n";
    if (failure_lines_.size() < kept_failure_lines_per_run) {
        failure_lines_.push_back(std::move(row));
    }
    if (env_.log) {
        env_.log(line);
    } else {
        write_to_stderr(line);
    }
}

}  // namespace zv
