/*
 * Builds the surroundings of a sync test and inspects what a run left behind. A SyncWorld points
 * its environment at paths below redirected folders; start_server then brings up a reference
 * server, signs in and hands the address and token to configure, which writes them to the database
 * that a run reads. The checks afterwards compare that database with the files on disk, and a
 * second process can be started on the same database. Setup steps throw on failure, while a child
 * that cannot be started is reported as a test failure.
 */
#include "sync/sync_world.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "api/api_client.h"
#include "store/config.h"
#include "store/records.h"
#include "sync/staging_names.h"

namespace zv {
// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads must stay in zv, the
// namespace of the types they print.
void PrintTo(const SyncResult& result, std::ostream* out) {
    *out << "{files " << result.files_downloaded << ", bytes " << result.bytes_downloaded
         << ", errors " << result.errors << ", \"" << result.message << "\"}";
}
void PrintTo(const RunFailure& failure, std::ostream* out) {
    *out << "{\"" << failure.line << "\", file \"" << failure.file_name << "\"}";
}
}  // namespace zv

namespace zv::sync_test {

void LogLines::add(std::string_view line) {
    const std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
}

// The copy is made while the lock is still held, so a caller can walk it while a run goes on
// adding lines.
std::vector<std::string> LogLines::all() const {
    const std::lock_guard lock(mutex_);
    return lines_;
}

devserver::ServerRecord make_server(std::uint64_t id, std::string name) {
    devserver::ServerRecord server;
    server.id = id;
    server.hostname = "host-" + std::to_string(id);
    server.name = std::move(name);
    return server;
}

devserver::VersionRecord make_version(std::uint64_t version_id, std::uint64_t server_id,
                                      std::string app_name, std::string file_name,
                                      std::uint64_t file_size, std::string created_at) {
    devserver::VersionRecord version;
    version.version_id = version_id;
    // The backup takes the version's id, so distinct versions never share a backup.
    version.backup_id = version_id;
    version.server_id = server_id;
    version.app_name = std::move(app_name);
    version.file_name = std::move(file_name);
    version.file_size = file_size;
    version.created_at = std::move(created_at);
    return version;
}

SyncWorld::SyncWorld() : sync_folder(folders.root() / "sync") {
    env.db_path = folders.db_file().string();
    env.default_sync_path = (folders.root() / "default-sync").string();
    // Captures the shared pointer rather than `this`, so a copy of env keeps the log alive on its
    // own.
    env.log = [lines = log](std::string_view line) { lines->add(line); };
}

void SyncWorld::start_server(devserver::DataSet data) {
    devserver::Config config;
    config.data = std::move(data);
    auto started = devserver::DevServer::start(std::move(config));
    if (!started) {
        throw std::runtime_error(started.error());
    }
    // Stored before the sign-in, which needs the base URL of a running server.
    server = std::move(*started);
    auto login = ApiClient::new_client(server->base_url())
                     .login("demo", "demo-password", "Desktop Sync Agent");
    if (!login) {
        throw std::runtime_error("login failed: " + login.error());
    }
    configure(server->base_url(), login->token);
}

void SyncWorld::configure(const std::string& server_url, const std::string& token) {
    origin = server_origin(server_url);
    LocalDb store = db();
    for (const auto& [key, value] : {std::pair{config_key::server_url, server_url},
                                     std::pair{config_key::desktop_token, token},
                                     std::pair{config_key::sync_path, sync_folder.string()}}) {
        if (auto written = set_config(store, key, value); !written) {
            throw std::runtime_error("set_config failed: " + written.error());
        }
    }
}

// Each call opens the database anew; the caller owns the handle.
LocalDb SyncWorld::db() const {
    auto opened = LocalDb::open(env.db_path);
    if (!opened) {
        throw std::runtime_error("cannot open the test database: " + opened.error());
    }
    return std::move(*opened);
}

std::string read_file(const std::filesystem::path& path) {
    const std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream out;
    // Streaming an empty file sets failbit on `out`, but str() still gives the empty string.
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> files_below(const std::filesystem::path& root) {
    std::vector<std::string> files;
    std::error_code ec;
    // The error_code overloads end the walk instead of throwing, so a root that does not exist
    // gives an empty list.
    for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->is_regular_file()) {
            files.push_back(std::filesystem::relative(it->path(), root).string());
        }
    }
    // Directory order is unspecified; sorting lets tests compare against a fixed list.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> rows_not_on_disk(const SyncWorld& world) {
    LocalDb store = world.db();
    auto rows = list_synced_files(store, -1, 0, std::nullopt);
    if (!rows) {
        throw std::runtime_error("cannot list the rows: " + rows.error());
    }
    std::vector<std::string> missing;
    for (const SyncedFile& row : *rows) {
        const auto size = static_cast<std::uint64_t>(row.file_size);
        std::error_code error;
        // The size goes first, so read_file, which throws on a missing file, is reached only for
        // one that exists with the right length. The error check still matters: file_size returns
        // the largest value on failure, which a recorded size of -1 would equal after the cast.
        if (std::filesystem::file_size(row.local_path, error) != size || error ||
            read_file(row.local_path) !=
                devserver::version_content(static_cast<std::uint64_t>(row.version_id), size)) {
            missing.push_back(std::to_string(row.version_id) + " " + row.local_path);
        }
    }
    return missing;
}

std::vector<std::string> staged_parts_below(const std::filesystem::path& root) {
    std::vector<std::string> staged;
    for (const std::string& file : files_below(root)) {
        const std::filesystem::path path(file);
        // Both the direct parent folder and the file name must match. Paths are relative to
        // `root`, so the name of `root` itself never counts.
        if (is_staging_folder_name(path.parent_path().filename().string()) &&
            staged_part_version(path.filename().string())) {
            staged.push_back(file);
        }
    }
    return staged;
}

pid_t spawn_child_run(const SyncWorld& world) {
    std::string program = ZV_SYNC_TEST_CHILD;
    std::string db = world.env.db_path;
    std::string default_sync = world.env.default_sync_path;
    // posix_spawn takes mutable char pointers, hence the local string copies; the list must end in
    // nullptr.
    char* argv[] = {program.data(), db.data(), default_sync.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
        ADD_FAILURE() << "cannot start " << program;
        return -1;
    }
    return pid;
}

// Blocks until the child ends and reaps it, so call it once per pid. A child killed by a signal
// gives -1, which keeps it apart from one that exited with 1 for a run with errors.
int wait_for_exit_code(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

}  // namespace zv::sync_test
