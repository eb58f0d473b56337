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

std::string fixed_seconds(double seconds) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6f", seconds);
    return buffer;
}

struct ChildFigures {
    double seconds = 0;
    long peak_rss_kib = 0;
    long floor_rss_kib = 0;  // the launcher's own peak when it started the command
    int exit_code = -1;
};

long own_anonymous_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("RssAnon:")) {
            return std::atol(line.c_str() + 8);
        }
    }
    return 0;
}

// The launcher side (--measure OUT CMD...): runs CMD, waits for it and writes
// "seconds peak_rss_kib floor_rss_kib exit_code" to OUT. A process started
// straight from the benchmark would inherit the benchmark's (and the server's)
// peak as its own starting figure; a freshly started launcher is small, and its
// private memory at fork time is printed as the floor below which figures mean
// nothing.
int launcher_main(const std::string& out_path, std::vector<std::string> argv) {
    std::vector<char*> args;
    for (std::string& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    ChildFigures figures;
    // fork, not posix_spawn: a vfork-style child shares the launcher's memory
    // and inherits its whole peak at exec, while a forked child starts from the
    // launcher's private pages only (the libraries' shared pages are not copied).
    figures.floor_rss_kib = own_anonymous_rss_kib();
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::cerr << "cannot fork\n";
        return 1;
    }
    if (pid == 0) {
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        return 1;
    }
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    figures.peak_rss_kib = usage.ru_maxrss;
    figures.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ofstream(out_path) << fixed_seconds(figures.seconds) << " " << figures.peak_rss_kib << " "
                            << figures.floor_rss_kib << " " << figures.exit_code << "\n";
    return 0;
}

// Runs `argv` as a grandchild through the launcher; gives its wall time and peak RSS.
ChildFigures run_child(const std::string& self, const fs::path& figures_path,
                       std::vector<std::string> argv) {
    std::vector<std::string> launcher = {self, "--measure", figures_path.string()};
    launcher.insert(launcher.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (std::string& arg : launcher) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    ChildFigures figures;
    pid_t pid = -1;
    int status = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, args.data(), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << "the launcher failed for " << argv[0] << "\n";
        return figures;
    }
    std::ifstream in(figures_path);
    in >> figures.seconds >> figures.peak_rss_kib >> figures.floor_rss_kib >> figures.exit_code;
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

// Lists every page once. The server works out each version's content hash the
// first time it lists it and keeps it; without this the first measured run would
// pay the server's one-off hashing, which the download-only anchor never asks for.
void warm_listings(const std::string& base, const std::string& token,
                   const zv::devserver::DataSet& data) {
    auto client = zv::ApiClient::with_token(base, token);
    for (const auto& server : data.servers) {
        for (std::uint32_t page = 1;; ++page) {
            auto listing = client.list_backups(page, 50, server.id, std::nullopt);
            if (!listing || listing->versions.empty() || page >= listing->page_info.pages) {
                break;
            }
        }
    }
}

struct CaseFigures {
    double ours_seconds = 0;
    double anchor_seconds = 0;
    long ours_rss_kib = 0;
    long anchor_rss_kib = 0;
    long floor_rss_kib = 0;
};

// Alternates anchor and our run `reps` times; `prepare` resets the state before each.
CaseFigures measure(int reps, const std::function<std::string()>& prepare_ours,
                    const std::function<std::vector<std::string>()>& prepare_anchor,
                    const std::string& self, const fs::path& result_path) {
    const fs::path figures_path = result_path.parent_path() / "figures.txt";
    std::vector<double> ours;
    std::vector<double> anchor;
    CaseFigures figures;
    for (int rep = 0; rep < reps; ++rep) {
        const auto anchor_command = prepare_anchor();
        ::sync();
        const ChildFigures a = run_child(self, figures_path, anchor_command);
        if (a.exit_code != 0) {
            std::cerr << "the curl anchor failed (exit " << a.exit_code << ")\n";
            std::exit(1);
        }
        anchor.push_back(a.seconds);
        figures.anchor_rss_kib = std::max(figures.anchor_rss_kib, a.peak_rss_kib);
        figures.floor_rss_kib = std::max(figures.floor_rss_kib, a.floor_rss_kib);

        const std::string db_path = prepare_ours();
        ::sync();
        const ChildFigures o =
            run_child(self, figures_path, {self, "--child", db_path, result_path.string()});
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

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--child") {
        return child_main(argv[2], argv[3]);
    }
    if (argc >= 4 && std::string(argv[1]) == "--measure") {
        return launcher_main(argv[2], std::vector<std::string>(argv + 3, argv + argc));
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
    warm_listings(base, token, noop_data);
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
    warm_listings(base, token, cold_data);
    // The cold case writes into `root`; the anchor's files go beside ours.
    const auto measure_cold = [&](const fs::path& root) {
        std::vector<std::pair<std::string, std::string>> download_urls;
        for (const auto& version : cold_data.versions) {
            download_urls.emplace_back(
                api + "backups/" + std::to_string(version.version_id) + "/download",
                (root / "curl-cold" / ("s" + std::to_string(version.server_id)) /
                 ("v" + std::to_string(version.version_id)))
                    .string());
        }
        const fs::path cold_folder = root / "cold";
        CaseFigures figures = measure(
            options->cold_reps,
            [&] {
                fs::remove_all(root / "curl-cold");
                return prepare_database(cold_folder, base, token);
            },
            [&] {
                fs::remove_all(cold_folder);
                fs::remove_all(root / "curl-cold");
                return curl_command(work / "curl-cold.cfg", token, download_urls);
            },
            self, result_path);
        fs::remove_all(cold_folder);
        fs::remove_all(root / "curl-cold");
        return figures;
    };
    const CaseFigures cold = measure_cold(work);
    // The same on a memory file system, where flushing a file to disk costs
    // nothing: the difference is what the per-file flush of a download costs.
    std::optional<CaseFigures> cold_in_memory;
    std::string memory_pattern = "/dev/shm/zv-sync-bench-XXXXXX";
    if (fs::weakly_canonical(options->dir) != "/dev/shm" && fs::is_directory("/dev/shm") &&
        mkdtemp(memory_pattern.data()) != nullptr) {
        cold_in_memory = measure_cold(memory_pattern);
        fs::remove_all(memory_pattern);
    }

    // ---- report ----
    const double cold_mib = static_cast<double>(cold_data.versions.size());  // 1 MiB each
    std::printf("sync_bench: data in %s; medians of %d no-op and %d cold runs\n\n",
                options->dir.string().c_str(), options->reps, options->cold_reps);
    std::printf("%-40s %14s %14s %8s  %s\n", "case", "ours", "curl anchor", "ratio", "goal");
    const double noop_ratio = noop.ours_seconds / noop.anchor_seconds;
    std::printf("%-40s %12.3f s %12.3f s %7.2fx  <= 1.20x %s\n",
                "no-op: 10,000 versions, 200 pages", noop.ours_seconds, noop.anchor_seconds,
                noop_ratio, noop_ratio <= 1.2 ? "met" : "MISSED");
    const auto cold_row = [&](const char* label, const CaseFigures& figures) {
        const double ours = cold_mib / figures.ours_seconds;
        const double anchor = cold_mib / figures.anchor_seconds;
        std::printf("%-40s %8.1f MiB/s %8.1f MiB/s %8.2f  >= 0.90  %s   (%.3f s vs %.3f s)\n",
                    label, ours, anchor, ours / anchor, ours / anchor >= 0.9 ? "met" : "MISSED",
                    figures.ours_seconds, figures.anchor_seconds);
    };
    const std::string cold_label =
        "cold: " + std::to_string(cold_data.versions.size()) + " x 1 MiB";
    cold_row(cold_label.c_str(), cold);
    if (cold_in_memory) {
        cold_row((cold_label + " in /dev/shm").c_str(), *cold_in_memory);
    }
    std::printf("\n%-40s %14s %14s\n", "peak RSS", "ours", "curl anchor");
    const auto rss_row = [](const char* label, const CaseFigures& figures) {
        std::printf("%-40s %10.1f MiB %10.1f MiB\n", label,
                    static_cast<double>(figures.ours_rss_kib) / 1024,
                    static_cast<double>(figures.anchor_rss_kib) / 1024);
    };
    rss_row("no-op", noop);
    rss_row("cold", cold);
    std::printf("(floor: the launcher's private %.1f MiB; no figure can be below it)\n",
                static_cast<double>(std::max(noop.floor_rss_kib, cold.floor_rss_kib)) / 1024);

    std::error_code ignored;
    fs::remove_all(work, ignored);
    return 0;
}
