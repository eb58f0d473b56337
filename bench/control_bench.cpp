// control_bench: prints figures, tests nothing.
//
//   control_bench [--files N] [--only verify|rate]
//
// verify: N recorded files of 1 MiB (default 10,000) in a temporary sync
//   folder, checked by the command verify_local_files (presence, size and
//   SHA-256 of each) beside `sha256sum` over the same files, both from the
//   page cache (each is run twice, the first run warms it).
// rate: a run of four parallel downloads of about twelve seconds' worth each
//   from the in-process reference server, at a limit of 512 KiB/s and of
//   5 MiB/s (5,000 KiB/s): the achieved rate over the run and the busiest
//   five seconds, from the run's progress reports.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "commands/dispatcher.h"
#include "commands/executor.h"
#include "commands/local_copy_commands.h"
#include "devserver/dev_server.h"
#include "platform/folder_opener.h"
#include "store/config.h"
#include "store/local_db.h"
#include "store/records.h"
#include "store/store_paths.h"
#include "sync/sha256.h"
#include "sync/sync_coordinator.h"
#include "sync/sync_run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class NoOpener final : public zv::FolderOpener {
  public:
    [[nodiscard]] std::expected<void, std::string> open(const std::string&) const override {
        return {};
    }
};

// Writes the files and records each with its true size and hash, then times sha256sum and
// verify_local_files in turn over the same folder. Returns 1 if recording or either check fails,
// since a time for incomplete work would mean nothing.
int bench_verify(const fs::path& work, std::uint32_t count) {
    constexpr std::size_t mib = std::size_t{1024} * 1024;
    const fs::path folder = work / "sync";
    fs::create_directories(folder);
    std::fprintf(stderr, "control_bench: writing %u files of 1 MiB into %s ...\n", count,
                 folder.c_str());
    // One buffer serves all files. The fixed seed makes every run write the same bytes, and 1 MiB
    // divides evenly by 8, so the last of the 131,072 words ends exactly at the buffer's end.
    std::string content(mib, '\0');
    std::mt19937_64 random(42);
    for (std::size_t i = 0; i < mib; i += 8) {
        const std::uint64_t word = random();
        std::memcpy(content.data() + i, &word, 8);
    }
    std::vector<zv::NewSyncedFile> rows;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Only the first four bytes change from file to file. That is enough to give each its own
        // hash without generating a new random MiB each time.
        std::memcpy(content.data(), &i, sizeof i);  // each file its own content
        const fs::path path = folder / ("dump-" + std::to_string(i) + ".bin");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the next one is written.
        std::ofstream(path, std::ios::binary)
            .write(content.data(), static_cast<std::streamsize>(content.size()));
        zv::Sha256 hash;
        hash.update(content);
        // The hash comes from the same buffer that was written to disk, so an intact file matches
        // its record and the check below can demand zero damaged files. Version ids start at 1,
        // one above the loop index.
        rows.push_back(zv::NewSyncedFile{.version_id = i + 1,
                                         .server_id = 1,
                                         .server_name = "s",
                                         .app_name = "a",
                                         .backup_type = "database",
                                         .file_name = path.filename().string(),
                                         .file_size = static_cast<std::int64_t>(mib),
                                         .file_hash = hash.hex_digest().value_or(""),
                                         .local_path = path.string(),
                                         .synced_at = "2024-05-01 10:00:00",
                                         .origin = "",
                                         .created_at = ""});
    }
    {
        // The block closes this connection before the timed rounds begin.
        auto db = zv::LocalDb::open(zv::db_path());
        if (!db || !zv::record_synced_files(*db, rows)) {
            std::cerr << "cannot record the files\n";
            return 1;
        }
    }

    // Names are passed NUL-separated and xargs splits them over as many sha256sum calls as needed.
    // The list of digests is discarded, so this side only reads and hashes and compares nothing
    // with a record.
    const std::string sha256sum =
        "cd '" + folder.string() + "' && find . -type f -print0 | xargs -0 sha256sum > /dev/null";
    zv::SyncCoordinator coordinator(zv::system_sync_environment());
    const NoOpener opener;
    const auto pool = zv::make_thread_pool_executor(1);
    const zv::CommandServices services{.folders = zv::system_known_folders(),
                                       .sync = coordinator,
                                       .folder_opener = opener,
                                       .executor = *pool,
                                       .http = {}};
    // Larger than any real time, so the first round always replaces it.
    double tool_best = 1e9;
    double ours_best = 1e9;
    // sha256sum goes first in each round, so it also does the warming for the other. Keeping the
    // smaller of two times lets the slower, colder round drop out for both.
    for (int round = 0; round < 2; ++round) {
        auto start = Clock::now();
        // NOLINTNEXTLINE(concurrency-mt-unsafe): the bench runs on one thread.
        if (std::system(sha256sum.c_str()) != 0) {
            std::cerr << "sha256sum failed\n";
            return 1;
        }
        tool_best = std::min(tool_best, seconds_since(start));
        start = Clock::now();
        zv::CommandCall call;
        call.name = "verify_local_files";
        // Called directly rather than through a dispatcher. The answer is the return value, so the
        // elapsed time covers the whole check.
        const auto answer = zv::verify_local_files(services, call);
        ours_best = std::min(ours_best, seconds_since(start));
        // Looked at only after the time is taken. Every recorded file must have been checked and
        // none found damaged; a smaller count would make the command look faster than it is.
        if (!answer || (*answer)["checked"] != count || (*answer)["damaged"]["count"] != 0) {
            std::cerr << "verify_local_files: " << (answer ? answer->dump() : answer.error())
                      << "\n";
            return 1;
        }
    }
    // Each file is 1 MiB, so count is also the total in MiB, and count divided by seconds is
    // directly MiB/s. The default 10,000 files are 9.77 GiB.
    const double gib = static_cast<double>(count) / 1024.0;
    std::printf("verify_local_files, %u x 1 MiB (%.2f GiB), page cache warm, best of 2:\n", count,
                gib);
    std::printf("  sha256sum            %7.2f s  %7.0f MiB/s\n", tool_best, count / tool_best);
    std::printf("  verify_local_files   %7.2f s  %7.0f MiB/s  (%.2f x sha256sum)\n", ours_best,
                count / ours_best, ours_best / tool_best);
    return 0;
}

// The run's total of bytes done, as first reported at that moment.
struct Sample {
    Clock::time_point at;
    std::int64_t bytes;
};

// Runs one complete sync against an in-process server with the given limit and derives both rates
// from the timed progress reports. Returns 1 if the server, the login, the database or any of the
// four downloads fails.
int bench_rate(const fs::path& work, std::uint32_t limit_kib) {
    const std::uint64_t rate = std::uint64_t{limit_kib} * 1024;
    // At 512 KiB/s this gives 1.5 MiB per file, so the four together are 6 MiB, or 12 seconds at
    // the limit.
    const std::uint64_t size = rate * 12 / 4;  // four files, about 12 s at the limit
    zv::devserver::Config config;
    zv::devserver::ServerRecord record;
    record.id = 1;
    record.name = "s";
    record.hostname = "s";
    config.data.servers.push_back(record);
    for (std::uint64_t id = 1; id <= 4; ++id) {
        zv::devserver::VersionRecord version;
        // Makes the ids depend on the limit: 5121 to 5124 for 512 KiB/s and 50001 to 50004 for
        // 5000 KiB/s. Both rate runs use the same local.db, so they must not share version ids.
        version.version_id = id + std::uint64_t{limit_kib} * 10;
        version.backup_id = id;
        version.server_id = 1;
        version.app_name = "a";
        version.file_name = "big-" + std::to_string(id) + ".bin";
        version.file_size = size;
        version.created_at = "2024-05-01T10:00:00Z";
        config.data.versions.push_back(version);
    }
    auto server = zv::devserver::DevServer::start(config);
    if (!server) {
        std::cerr << server.error() << "\n";
        return 1;
    }
    auto login =
        zv::ApiClient::new_client((*server)->base_url()).login("demo", "demo-password", "bench");
    if (!login) {
        std::cerr << login.error() << "\n";
        return 1;
    }
    const fs::path folder = work / ("rate-" + std::to_string(limit_kib));
    {
        // run_sync receives only the environment, so the server address, token, folder and limit
        // reach it through local.db and must be stored before it starts. The last sync time is
        // cleared so that this run does not begin from an earlier one's.
        auto db = zv::LocalDb::open(zv::db_path());
        if (!db) {
            return 1;
        }
        (void)zv::set_config(*db, zv::config_key::server_url, (*server)->base_url());
        (void)zv::set_config(*db, zv::config_key::desktop_token, login->token);
        (void)zv::set_config(*db, zv::config_key::sync_path, folder.string());
        (void)zv::set_config(*db, zv::config_key::download_limit_kib, std::to_string(limit_kib));
        (void)zv::delete_config(*db, zv::config_key::last_sync_time);
    }
    // Held by the progress callback while it adds a sample. The code after run_sync reads samples
    // without it, relying on no report arriving once the run has returned.
    std::mutex mutex;
    std::vector<Sample> samples;
    zv::SyncEnvironment env = zv::system_sync_environment();
    env.log = [](std::string_view) {};
    env.progress = [&](const zv::SyncProgress& report) {
        const std::lock_guard lock(mutex);
        // Reports that repeat the last byte count are dropped, so each sample carries the time its
        // count was first seen.
        if (samples.empty() || samples.back().bytes != report.bytes_done) {
            samples.push_back({Clock::now(), report.bytes_done});
        }
    };
    const zv::SyncResult result = zv::run_sync(env);
    // With fewer than four files the byte total would fall short and the rates would describe a
    // different load.
    if (result.files_downloaded != 4) {
        std::cerr << result.message << "\n";
        return 1;
    }
    // Measuring starts at the first report with data, which leaves out the time spent listing and
    // connecting. The bytes already counted in that report are subtracted below, since the time
    // they took is not in the span.
    const auto first =
        std::find_if(samples.begin(), samples.end(), [](const Sample& s) { return s.bytes > 0; });
    const double span = std::chrono::duration<double>(samples.back().at - first->at).count();
    const double achieved = static_cast<double>(samples.back().bytes - first->bytes) / span;
    // A sliding window over the samples: to is its newest entry and from its oldest. Both only
    // move forward, so the search takes one pass.
    double busiest = 0;
    std::size_t from = 0;
    for (std::size_t to = 0; to < samples.size(); ++to) {
        // Drops entries more than five seconds older than the newest. It stops at the latest when
        // from reaches to, where the difference is zero.
        while (samples[to].at - samples[from].at > std::chrono::seconds(5)) {
            ++from;
        }
        // Shorter windows are skipped, because a brief burst divided by a tiny time would look
        // like a high rate. For example, with the newest sample at 7.0 s, one at 1.9 s is dropped
        // and one at 2.05 s gives a window of 4.95 s, which counts and is divided by its real
        // length.
        if (samples[to].at - samples[from].at >= std::chrono::milliseconds(4900)) {
            const double window =
                std::chrono::duration<double>(samples[to].at - samples[from].at).count();
            busiest = std::max(
                busiest, static_cast<double>(samples[to].bytes - samples[from].bytes) / window);
        }
    }
    std::printf(
        "limit %5u KiB/s, 4 downloads of %.1f MiB: achieved %8.1f KiB/s (%.1f %% of the limit), "
        "busiest 5 s %8.1f KiB/s (%.1f %%)\n",
        limit_kib, static_cast<double>(size) / 1048576.0, achieved / 1024,
        100 * achieved / static_cast<double>(rate), busiest / 1024,
        100 * busiest / static_cast<double>(rate));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t files = 10000;
    std::string only;
    // Arguments are read as flag and value pairs. An unknown flag is skipped together with its
    // value, and a last flag without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--files") {
            files = static_cast<std::uint32_t>(std::stoul(argv[i + 1]));
        } else if (flag == "--only") {
            only = argv[i + 1];
        }
    }
    // mkdtemp fills in the X characters in place, so pattern holds the created folder's name
    // afterwards.
    std::string pattern = "/tmp/control-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return 1;
    }
    const fs::path work = pattern;
    // The agent's data goes below the work folder, never into the user's own.
    // NOLINTBEGIN(concurrency-mt-unsafe): no other thread runs yet.
    ::setenv("HOME", (work / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    // NOLINTEND(concurrency-mt-unsafe)
    fs::create_directories(work / "home");
    // Results are combined with a bitwise or, so a failed part does not stop the later ones but
    // still makes the exit status 1.
    int status = 0;
    if (only.empty() || only == "verify") {
        status |= bench_verify(work, files);
    }
    if (only.empty() || only == "rate") {
        status |= bench_rate(work, 512);
        status |= bench_rate(work, 5000);
    }
    fs::remove_all(work);
    return status;
}
