#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "devserver/dev_server.h"
#include "store/local_db.h"
#include "store/run_failures.h"
#include "support/scoped_data_folders.h"
#include "sync/sync_result.h"
#include "sync/sync_run.h"

namespace zv {
// Readable failure messages for results and kept failure lines.
void PrintTo(const SyncResult& result, std::ostream* out);
void PrintTo(const RunFailure& failure, std::ostream* out);
}  // namespace zv

namespace zv::sync_test {

// The "[sync] ..." lines a run wrote, in order. Thread-safe.
class LogLines {
  public:
    void add(std::string_view line);
    [[nodiscard]] std::vector<std::string> all() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;  // guarded by mutex_
};

[[nodiscard]] devserver::ServerRecord make_server(std::uint64_t id, std::string name);
[[nodiscard]] devserver::VersionRecord make_version(
    std::uint64_t version_id, std::uint64_t server_id, std::string app_name, std::string file_name,
    std::uint64_t file_size, std::string created_at = "2024-05-01T10:00:00Z");

// Everything one sync test needs: redirected data folders, a database at the
// agent's usual place below them, a sync folder, a captured log, and (once
// started) a reference server. Setup failures throw, which fails the test.
class SyncWorld {
  public:
    SyncWorld();

    // Starts the reference server on 127.0.0.1 with `data`, signs in and stores
    // server_url, desktop_token and sync_path.
    void start_server(devserver::DataSet data);
    // Stores the three connection keys as given; origin becomes server_url's.
    void configure(const std::string& server_url, const std::string& token);

    [[nodiscard]] LocalDb db() const;
    [[nodiscard]] SyncResult run() const { return run_sync(env); }
    [[nodiscard]] std::vector<std::string> log_lines() const { return log->all(); }
    [[nodiscard]] std::filesystem::path lock_file() const { return env.db_path + ".sync-lock"; }

    testing::ScopedDataFolders folders;
    std::filesystem::path sync_folder;
    std::shared_ptr<LogLines> log = std::make_shared<LogLines>();
    SyncEnvironment env;
    std::unique_ptr<devserver::DevServer> server;
    // server_origin of the configured server URL: the origin of the run's rows.
    std::string origin;
};

[[nodiscard]] std::string read_file(const std::filesystem::path& path);

// Every regular file below `root`, as paths relative to it, sorted.
[[nodiscard]] std::vector<std::string> files_below(const std::filesystem::path& root);

// The rows of the world's store whose file is not on the disk with the
// content the reference server serves for its version (missing, or other
// bytes), each as "{version_id} {local_path}".
[[nodiscard]] std::vector<std::string> rows_not_on_disk(const SyncWorld& world);

// Every file a download is written to (staged_part_name in a staging
// folder) below `root`.
[[nodiscard]] std::vector<std::string> staged_parts_below(const std::filesystem::path& root);

// Starts sync_test_child (one coordinated run in a process of its own) on the
// world's database; gives its process id, or -1 (with a test failure).
[[nodiscard]] pid_t spawn_child_run(const SyncWorld& world);

// Waits for `pid` to end; its exit code, or -1 when it did not exit normally.
[[nodiscard]] int wait_for_exit_code(pid_t pid);

}  // namespace zv::sync_test
