#include "sync/run_tally.h"

#include <iostream>
#include <limits>

#include "store/run_failures.h"
#include "sync/failure_causes.h"
#include "sync/format_size.h"

namespace zv {

std::int64_t saturating_add(std::int64_t total, std::uint64_t amount) {
    const auto room = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - total);
    return amount >= room ? std::numeric_limits<std::int64_t>::max()
                          : total + static_cast<std::int64_t>(amount);
}

void write_to_stderr(std::string_view line) {
    std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cerr.flush();
}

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

void RunTally::started(const std::string& file_name) {
    const std::lock_guard lock(mutex_);
    progress_.current_file = file_name;
    report_locked();
}

void RunTally::received(std::uint64_t bytes) {
    const std::lock_guard lock(mutex_);
    progress_.bytes_done = saturating_add(progress_.bytes_done, bytes);
    report_locked();
}

void RunTally::downloaded(std::uint64_t bytes) {
    const std::lock_guard lock(mutex_);
    ++files_;
    bytes_ = saturating_add(bytes_, bytes);
    ++progress_.versions_done;
    report_locked();
}

void RunTally::version_failed(std::uint64_t version_id, const std::string& file_name,
                              const std::string& error) {
    const std::lock_guard lock(mutex_);
    log("[sync] Download failed for version " + std::to_string(version_id) + ": " + error + "\n",
        file_name);
    ++errors_;
    ++progress_.versions_done;
    report_locked();
}

void RunTally::record_failed(std::uint64_t version_id, const std::string& file_name,
                             const std::string& error) {
    const std::lock_guard lock(mutex_);
    log("[sync] Could not record version " + std::to_string(version_id) + ": " + error + "\n",
        file_name);
    ++errors_;
    ++progress_.versions_done;
    report_locked();
}

void RunTally::listing_failed(const std::string& server_name, const std::string& error) {
    const std::lock_guard lock(mutex_);
    log("[sync] Error fetching backups for " + server_name + ": " + error + "\n", {});
    ++errors_;
}

void RunTally::sign_in_expired() {
    const std::lock_guard lock(mutex_);
    if (sign_in_expired_) {
        return;
    }
    sign_in_expired_ = true;
    log("[sync] " + std::string(sign_in_expired_text) + "\n", {});
    ++errors_;
    report_locked();
}

void RunTally::finish() {
    const std::lock_guard lock(mutex_);
    progress_.finished = true;
    progress_.listing_complete = true;  // also when listing the servers failed
    report_locked();
}

SyncResult RunTally::result() const {
    const std::lock_guard lock(mutex_);
    return SyncResult{files_, bytes_, errors_,
                      "Downloaded " + std::to_string(files_) + " file(s) (" + format_size(bytes_) +
                          ") \u2014 " + std::to_string(errors_) + " error(s)"};
}

std::vector<RunFailure> RunTally::failure_lines() const {
    const std::lock_guard lock(mutex_);
    return failure_lines_;
}

void RunTally::log(const std::string& line, const std::string& file_name) {
    if (failure_lines_.size() < kept_failure_lines_per_run) {
        failure_lines_.push_back(RunFailure{
            .line = line.substr(0, line.size() - (line.ends_with('\n') ? 1 : 0)),
            .file_name = file_name,
        });
    }
    if (env_.log) {
        env_.log(line);
    } else {
        write_to_stderr(line);
    }
}

}  // namespace zv
