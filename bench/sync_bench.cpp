// Sync run benchmarks against the reference server on 127.0.0.1, each beside an
// anchor measured in the same process run:
//
//   no-op  10,000 versions over 20 servers, all already recorded: our run
//          against one curl invocation fetching the same 200 listing pages over
//          one kept-alive connection. Goal: at most 1.2 times the anchor's time.
//   cold   1,000 versions of 1 MiB: our run against one curl invocation fetching
//          the same 1,000 download URLs into files. Goal: at least 0.9 of its
//          throughput.
//
// Every measured case runs in its own child process (this program re-executed
// with --child, or curl), so the server's memory is not counted: peak resident
// memory is the child's own, from wait4. Times are medians of the repetitions.
//
// Usage: sync_bench [--dir FOLDER] [--reps N] [--cold-reps N] [--cold-versions N]
//   --dir   where the sync folders and databases go (default: the system's
//           temporary folder; point it at a tmpfs such as /dev/shm to take the
//           disk's flush cost out of both sides).

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "devserver/dev_server.h"
#include "store/config.h"
#include "store/local_db.h"
#include "store/records.h"
#include "store/transaction.h"
#include "sync/sync_run.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct ChildFigures {
    double seconds = 0;
    long peak_rss_kib = 0;
    int exit_code = -1;
};

// Runs `argv` as a child process; measures its wall time and its own peak RSS.
ChildFigures run_child(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (std::string& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    ChildFigures figures;
    const auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        std::cerr << "cannot start " << argv[0] << "\n";
        return figures;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        return figures;
    }
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    figures.peak_rss_kib = usage.ru_maxrss;
    figures.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return figures;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The child side: one run_sync on the given database; its result goes to a file.
int child_main(const std::string& db_path, const std::string& result_path) {
    zv::SyncEnvironment env;
    env.db_path = db_path;
    env.default_sync_path = (fs::path(db_path).parent_path() / "sync").string();
    const zv::SyncResult result = zv::run_sync(env);
    std::ofstream(result_path) << result.files_downloaded << " " << result.bytes_downloaded << " "
                               << result.errors << "\n"
                               << result.message << "\n";
    return result.errors == 0 ? 0 : 1;
}

struct Options {
    fs::path dir = fs::temp_directory_path();
    int reps = 5;
    int cold_reps = 3;
    std::uint32_t cold_versions = 1000;
};

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--dir") {
            options.dir = value;
        } else if (name == "--reps") {
            options.reps = std::max(1, std::atoi(value.c_str()));
        } else if (name == "--cold-reps") {
            options.cold_reps = std::max(1, std::atoi(value.c_str()));
        } else if (name == "--cold-versions") {
            options.cold_versions =
                static_cast<std::uint32_t>(std::max(1, std::atoi(value.c_str())));
        } else {
            return std::nullopt;
        }
    }
    if (argc % 2 == 0) {
        return std::nullopt;
    }
    return options;
}

// A data set of `servers` servers with `per_server` versions of `size` bytes each.
zv::devserver::DataSet make_data(std::uint32_t servers, std::uint32_t per_server,
                                 std::uint64_t size) {
    zv::devserver::DataSet data;
    std::uint64_t version_id = 0;
    for (std::uint32_t s = 1; s <= servers; ++s) {
        zv::devserver::ServerRecord server;
        server.id = s;
        server.name = "server-" + std::to_string(s);
        server.hostname = server.name + ".example";
        data.servers.push_back(server);
        for (std::uint32_t v = 0; v < per_server; ++v) {
            zv::devserver::VersionRecord version;
            version.version_id = ++version_id;
            version.backup_id = version_id;
            version.server_id = s;
            version.app_name = "app-" + std::to_string(v % 4);
            version.file_name = "backup-" + std::to_string(version_id) + ".bin";
            version.file_size = size;
            version.created_at = "2024-05-01T10:00:00Z";
            data.versions.push_back(version);
        }
    }
    return data;
}

// A fresh folder holding a configured local.db (no last_sync_time, so every
// listing returns everything) and the sync folder beside it.
std::string prepare_database(const fs::path& folder, const std::string& server_url,
                             const std::string& token) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string db_path = (folder / "local.db").string();
    auto db = zv::LocalDb::open(db_path);
    if (!db) {
        std::cerr << "cannot open " << db_path << ": " << db.error() << "\n";
        std::exit(1);
    }
    const bool ok =
        zv::set_config(*db, zv::config_key::server_url, server_url).has_value() &&
        zv::set_config(*db, zv::config_key::desktop_token, token).has_value() &&
        zv::set_config(*db, zv::config_key::sync_path, (folder / "sync").string()).has_value();
    if (!ok) {
        std::cerr << "cannot configure " << db_path << "\n";
        std::exit(1);
    }
    return db_path;
}

void record_all(const std::string& db_path, const zv::devserver::DataSet& data) {
    auto db = zv::LocalDb::open(db_path);
    const auto recorded = zv::in_transaction(*db, [&]() -> std::expected<void, std::string> {
        for (const auto& version : data.versions) {
            zv::NewSyncedFile file;
            file.version_id = static_cast<std::int64_t>(version.version_id);
            file.server_id = static_cast<std::int64_t>(version.server_id);
            file.file_name = version.file_name;
            file.file_size = static_cast<std::int64_t>(version.file_size);
            file.local_path = "recorded";
            file.synced_at = "2024-05-01 10:00:00";
            auto inserted = zv::record_synced_file(*db, file);
            if (!inserted) {
                return inserted;
            }
        }
        return {};
    });
    if (!recorded) {
        std::cerr << "cannot record the versions: " << recorded.error() << "\n";
        std::exit(1);
    }
}

// One curl invocation: the given URLs, each with its own output, one connection reused.
std::vector<std::string> curl_command(
    const fs::path& config_path, const std::string& token,
    const std::vector<std::pair<std::string, std::string>>& urls) {
    // The token goes into a private config file rather than onto the command line.
    {
        std::ofstream config(config_path);
        config << "silent\nfail\ncreate-dirs\nheader = \"Authorization: Bearer " << token << "\"\n";
        for (const auto& [url, output] : urls) {
            config << "url = \"" << url << "\"\noutput = \"" << output << "\"\n";
        }
    }
    fs::permissions(config_path, fs::perms::owner_read | fs::perms::owner_write);
    return {"curl", "-K", config_path.string()};
}

struct CaseFigures {
    double ours_seconds = 0;
    double anchor_seconds = 0;
    long ours_rss_kib = 0;
    long anchor_rss_kib = 0;
};

// Alternates anchor and our run `reps` times; `prepare` resets the state before each.
CaseFigures measure(int reps, const std::function<std::string()>& prepare_ours,
                    const std::function<std::vector<std::string>()>& prepare_anchor,
                    const std::string& self, const fs::path& result_path) {
    std::vector<double> ours;
    std::vector<double> anchor;
    CaseFigures figures;
    for (int rep = 0; rep < reps; ++rep) {
        const auto anchor_command = prepare_anchor();
        ::sync();
        const ChildFigures a = run_child(anchor_command);
        if (a.exit_code != 0) {
            std::cerr << "the curl anchor failed (exit " << a.exit_code << ")\n";
            std::exit(1);
        }
        anchor.push_back(a.seconds);
        figures.anchor_rss_kib = std::max(figures.anchor_rss_kib, a.peak_rss_kib);

        const std::string db_path = prepare_ours();
        ::sync();
        const ChildFigures o = run_child({self, "--child", db_path, result_path.string()});
        std::ifstream result(result_path);
        std::string line;
        std::getline(result, line);
        if (o.exit_code != 0) {
            std::cerr << "our run failed (exit " << o.exit_code << "): " << line << "\n";
            std::exit(1);
        }
        ours.push_back(o.seconds);
        figures.ours_rss_kib = std::max(figures.ours_rss_kib, o.peak_rss_kib);
    }
    figures.ours_seconds = median(ours);
    figures.anchor_seconds = median(anchor);
    return figures;
}

std::string fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--child") {
        return child_main(argv[2], argv[3]);
    }
    const auto options = parse_options(argc, argv);
    if (!options) {
        std::cerr << "usage: sync_bench [--dir FOLDER] [--reps N] [--cold-reps N] "
                     "[--cold-versions N]\n";
        return 2;
    }
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string pattern = (options->dir / "zv-sync-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::cerr << "cannot create a folder in " << options->dir << "\n";
        return 1;
    }
    const fs::path work = pattern;
    const fs::path result_path = work / "result.txt";

    // No-op: 20 servers x 500 versions = 200 listing pages of 50.
    const auto noop_data = make_data(20, 500, 1024);
    // Cold: the versions spread over 4 servers, 1 MiB each.
    const auto cold_data =
        make_data(4, std::max<std::uint32_t>(1, options->cold_versions / 4), 1024 * 1024);

    zv::devserver::Config config;
    config.data = noop_data;
    auto server = zv::devserver::DevServer::start(config);
    if (!server) {
        std::cerr << server.error() << "\n";
        return 1;
    }
    const std::string base = (*server)->base_url();
    auto login = zv::ApiClient::new_client(base).login("demo", "demo-password", "sync_bench");
    if (!login) {
        std::cerr << "login failed: " << login.error() << "\n";
        return 1;
    }
    const std::string token = login->token;
    const std::string api = base + "/api/v1/desktop/";

    // ---- no-op ----
    std::vector<std::pair<std::string, std::string>> listing_urls;
    for (const auto& s : noop_data.servers) {
        for (int page = 1; page <= 10; ++page) {
            listing_urls.emplace_back(api + "backups?page=" + std::to_string(page) +
                                          "&per_page=50&server_id=" + std::to_string(s.id),
                                      "/dev/null");
        }
    }
    const fs::path noop_folder = work / "noop";
    std::string noop_db;
    {
        noop_db = prepare_database(noop_folder, base, token);
        record_all(noop_db, noop_data);
    }
    const CaseFigures noop = measure(
        options->reps,
        [&] {
            // Every version is recorded; only the since value must not narrow the listing.
            auto db = zv::LocalDb::open(noop_db);
            static_cast<void>(zv::delete_config(*db, zv::config_key::last_sync_time));
            return noop_db;
        },
        [&] { return curl_command(work / "curl-noop.cfg", token, listing_urls); }, self,
        result_path);

    // ---- cold ----
    (*server)->set_data(cold_data);
    std::vector<std::pair<std::string, std::string>> download_urls;
    for (const auto& version : cold_data.versions) {
        download_urls.emplace_back(
            api + "backups/" + std::to_string(version.version_id) + "/download",
            (work / "curl-cold" / ("s" + std::to_string(version.server_id)) /
             ("v" + std::to_string(version.version_id)))
                .string());
    }
    const fs::path cold_folder = work / "cold";
    const CaseFigures cold = measure(
        options->cold_reps,
        [&] {
            fs::remove_all(work / "curl-cold");
            return prepare_database(cold_folder, base, token);
        },
        [&] {
            fs::remove_all(cold_folder);
            fs::remove_all(work / "curl-cold");
            return curl_command(work / "curl-cold.cfg", token, download_urls);
        },
        self, result_path);
    const double cold_mib = static_cast<double>(cold_data.versions.size());  // 1 MiB each

    // ---- report ----
    const double noop_ratio = noop.ours_seconds / noop.anchor_seconds;
    const double ours_mibps = cold_mib / cold.ours_seconds;
    const double anchor_mibps = cold_mib / cold.anchor_seconds;
    const double cold_ratio = ours_mibps / anchor_mibps;
    std::cout << "sync_bench  folder " << options->dir.string() << ", median of " << options->reps
              << " (no-op) / " << options->cold_reps << " (cold) runs\n\n";
    std::cout
        << "case                                 ours            curl anchor     ratio   goal\n";
    std::cout << "no-op, 10,000 versions / 200 pages   " << fixed(noop.ours_seconds, 3)
              << " s         " << fixed(noop.anchor_seconds, 3) << " s         "
              << fixed(noop_ratio, 2) << "x   <= 1.20x  " << (noop_ratio <= 1.2 ? "met" : "MISSED")
              << "\n";
    std::cout << "cold, " << cold_data.versions.size() << " x 1 MiB                 "
              << fixed(ours_mibps, 1) << " MiB/s    " << fixed(anchor_mibps, 1) << " MiB/s    "
              << fixed(cold_ratio, 2) << "    >= 0.90   " << (cold_ratio >= 0.9 ? "met" : "MISSED")
              << "\n";
    std::cout << "  (cold times: ours " << fixed(cold.ours_seconds, 3) << " s, curl "
              << fixed(cold.anchor_seconds, 3) << " s)\n\n";
    std::cout << "peak RSS                             ours            curl anchor\n";
    std::cout << "no-op                                "
              << fixed(static_cast<double>(noop.ours_rss_kib) / 1024, 1) << " MiB        "
              << fixed(static_cast<double>(noop.anchor_rss_kib) / 1024, 1) << " MiB\n";
    std::cout << "cold                                 "
              << fixed(static_cast<double>(cold.ours_rss_kib) / 1024, 1) << " MiB        "
              << fixed(static_cast<double>(cold.anchor_rss_kib) / 1024, 1) << " MiB\n";

    std::error_code ignored;
    fs::remove_all(work, ignored);
    return 0;
}
