// Sync run throughput and memory, each case beside an anchor measured in the
// same process run, alternating rep by rep:
//
//   cold 10,000 x 16 B, cold 1,000 x 1 MiB, one 1 GiB version, no-op over
//   10,000 recorded versions (200 listing pages, as the 26-hour overlap of
//   the since point lists them all again): against nginx from Debian
//   serving a static snapshot of the API (bench/static_api.h), our run beside
//   one curl invocation fetching the same URLs over one kept-alive connection
//   (for 1 MiB files also curl followed by `sync -f`, the durability our run
//   gives);
//   cold 1,000 x 64 KiB against zorvane-devserver answering every request 20 ms
//   late: our run beside curl fetching the same downloads one after another.
//
// Every measured case runs in its own child process (this program re-executed
// with --child, or curl), started through a small launcher (--measure), so that
// peak resident memory is the child's own, from wait4. Times are medians.
//
// Usage: sync_bench [--dir FOLDER] [--reps N] [--quick]
//   --dir    where snapshots, sync folders and databases go (default: the
//            system's temporary folder)
//   --quick  a tenth of every size, for a first look
//   --only   one case (tiny, dumps, huge, noop, latency); the others print 0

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
#include "api/query_encoding.h"
#include "devserver/dev_server.h"
#include "platform/local_time.h"
#include "static_api.h"
#include "store/config.h"
#include "store/local_db.h"
#include "store/records.h"
#include "store/transaction.h"
#include "sync/listing_since.h"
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

void record_all(const std::string& db_path, const std::string& server_url,
                const zv::devserver::DataSet& data) {
    const std::string origin = zv::server_origin(server_url);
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
            file.origin = origin;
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
    double second_anchor_seconds = 0;  // curl + sync, where measured
    long ours_rss_kib = 0;
    long anchor_rss_kib = 0;
    long floor_rss_kib = 0;
};

// `reps` times: the anchor (and the second anchor, then its follow-up), then
// our run; `prepare_ours` resets our state and gives the database path.
struct Case {
    std::function<std::string()> prepare_ours;
    std::function<std::vector<std::string>()> prepare_anchor;
    std::function<std::vector<std::string>()> follow_up = {};  // timed after the anchor
};

CaseFigures measure(int reps, const Case& c, const std::string& self, const fs::path& work) {
    const fs::path figures_path = work / "figures.txt";
    const fs::path result_path = work / "result.txt";
    std::vector<double> ours;
    std::vector<double> anchor;
    std::vector<double> durable;
    CaseFigures figures;
    for (int rep = 0; rep < reps; ++rep) {
        const auto anchor_command = c.prepare_anchor();
        ::sync();
        const ChildFigures a = run_child(self, figures_path, anchor_command);
        if (a.exit_code != 0) {
            std::cerr << "the anchor failed (exit " << a.exit_code << ")\n";
            std::exit(1);
        }
        anchor.push_back(a.seconds);
        if (c.follow_up) {
            const ChildFigures f = run_child(self, figures_path, c.follow_up());
            durable.push_back(a.seconds + f.seconds);
        }
        figures.anchor_rss_kib = std::max(figures.anchor_rss_kib, a.peak_rss_kib);
        figures.floor_rss_kib = std::max(figures.floor_rss_kib, a.floor_rss_kib);

        const std::string db_path = c.prepare_ours();
        ::sync();
        const ChildFigures o =
            run_child(self, figures_path, {self, "--child", db_path, result_path.string()});
        std::ifstream result(result_path);
        std::string line;
        std::getline(result, line);
        std::string message;
        std::getline(result, message);
        if (o.exit_code != 0) {
            std::cerr << "our run failed (exit " << o.exit_code << "): " << line << " " << message
                      << "\n";
            std::exit(1);
        }
        ours.push_back(o.seconds);
        figures.ours_rss_kib = std::max(figures.ours_rss_kib, o.peak_rss_kib);
    }
    figures.ours_seconds = median(ours);
    figures.anchor_seconds = median(anchor);
    figures.second_anchor_seconds = durable.empty() ? 0 : median(durable);
    return figures;
}

// A data set of `servers` servers with `per_server` versions of `size` bytes,
// ids from `first_id`, server ids from `first_server`.
zv::devserver::DataSet bench_data(std::uint64_t first_server, std::uint32_t servers,
                                  std::uint32_t per_server, std::uint64_t size,
                                  std::uint64_t first_id) {
    zv::devserver::DataSet data = make_data(servers, per_server, size);
    for (auto& server : data.servers) {
        server.id += first_server - 1;
    }
    for (auto& version : data.versions) {
        version.server_id += first_server - 1;
        version.version_id += first_id - 1;
        version.backup_id = version.version_id;
        version.file_name = "backup-" + std::to_string(version.version_id) + ".bin";
    }
    return data;
}

// The download URLs of `data` under `base`, each with its own file below `out`.
std::vector<std::pair<std::string, std::string>> download_urls(const std::string& base,
                                                               const zv::devserver::DataSet& data,
                                                               const fs::path& out) {
    std::vector<std::pair<std::string, std::string>> urls;
    for (const auto& version : data.versions) {
        urls.emplace_back(
            base + "/api/v1/desktop/backups/" + std::to_string(version.version_id) + "/download",
            (out / ("s" + std::to_string(version.server_id)) /
             ("v" + std::to_string(version.version_id)))
                .string());
    }
    return urls;
}

struct Row {
    std::string label;
    double ratio = 0;
    std::string goal;
    bool met = false;
    std::string detail;
};

void print_row(const Row& row) {
    std::printf("%-44s %8.2f  %-12s %-7s %s\n", row.label.c_str(), row.ratio, row.goal.c_str(),
                row.met ? "met" : "MISSED", row.detail.c_str());
}

std::string seconds_pair(double ours, double anchor) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "(%.3f s vs %.3f s)", ours, anchor);
    return buffer;
}

double mib(long kib) {
    return static_cast<double>(kib) / 1024;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--child") {
        return child_main(argv[2], argv[3]);
    }
    if (argc >= 4 && std::string(argv[1]) == "--measure") {
        return launcher_main(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    }
    fs::path dir = fs::temp_directory_path();
    int reps = 3;
    std::uint64_t scale = 1;  // divides every count and size with --quick
    std::string only;         // one case: tiny, dumps, huge, noop, latency
    bool keep = false;        // leave the work folder (and no nginx) behind
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (arg == "--reps" && i + 1 < argc) {
            reps = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--quick") {
            scale = 10;
        } else if (arg == "--keep") {
            keep = true;
        } else if (arg == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else {
            std::cerr << "usage: sync_bench [--dir FOLDER] [--reps N] [--quick] [--only CASE]\n";
            return 2;
        }
    }
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string pattern = (dir / "zv-sync-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::cerr << "cannot create a folder in " << dir << "\n";
        return 1;
    }
    const fs::path work = pattern;
    const auto count = [scale](std::uint32_t n) { return static_cast<std::uint32_t>(n / scale); };
    constexpr std::uint64_t kib = 1024;
    constexpr std::uint64_t mib_bytes = 1024 * kib;

    // The data sets; ids do not overlap, so that one snapshot serves them all.
    const auto tiny = bench_data(1, 20, count(500), 16, 1);               // 10,000 x 16 B
    const auto dumps = bench_data(101, 4, count(250), mib_bytes, 20001);  // 1,000 x 1 MiB
    const auto huge = bench_data(201, 1, 1, 1024 * mib_bytes / scale, 30001);
    const auto medium = bench_data(202, 1, 1, 16 * mib_bytes, 30002);
    const auto remote = bench_data(301, 4, count(250), 64 * kib, 40001);  // 1,000 x 64 KiB

    zv::devserver::Config config;
    auto server = zv::devserver::DevServer::start(config);
    if (!server) {
        std::cerr << server.error() << "\n";
        return 1;
    }
    auto login =
        zv::ApiClient::new_client((*server)->base_url()).login("demo", "demo-password", "bench");
    if (!login) {
        std::cerr << "login failed: " << login.error() << "\n";
        return 1;
    }
    const std::string token = login->token;

    std::fprintf(stderr, "sync_bench: writing the snapshot into %s ...\n", work.c_str());
    const fs::path root = work / "www";
    try {
        if (only.empty() || only == "tiny" || only == "noop") {
            zv::bench::write_snapshot(**server, token, tiny, root, "tiny");
        }
        if (only.empty() || only == "dumps") {
            zv::bench::write_snapshot(**server, token, dumps, root, "dumps");
        }
        if (only.empty() || only == "huge") {
            zv::bench::write_snapshot(**server, token, huge, root, "huge");
            zv::bench::write_snapshot(**server, token, medium, root, "medium");
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    std::optional<zv::bench::Nginx> nginx;
    try {
        nginx.emplace(work / "nginx", root, zv::bench::free_port(), token);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }

    const fs::path runs = work / "runs";
    const fs::path curl_out = work / "curl-out";
    // A cold case against nginx: a fresh database and sync folder for us, a
    // fresh output folder for curl.
    const auto cold_case = [&](const std::string& name, const zv::devserver::DataSet& data) {
        const auto urls = download_urls(nginx->base(name), data, curl_out);
        return Case{
            .prepare_ours =
                [&, name] {
                    fs::remove_all(curl_out);
                    return prepare_database(runs / name, nginx->base(name), token);
                },
            .prepare_anchor =
                [&, urls, name] {
                    fs::remove_all(runs / name);
                    fs::remove_all(curl_out);
                    return curl_command(work / "curl.cfg", token, urls);
                },
        };
    };

    std::fprintf(stderr, "sync_bench: cold 16 B ...\n");
    const auto wanted = [&](const char* name) { return only.empty() || only == name; };
    const auto measured = [&](const char* name, int n, const Case& c) {
        return wanted(name) ? measure(n, c, self, work) : CaseFigures{};
    };
    const CaseFigures cold_tiny = measured("tiny", reps, cold_case("tiny", tiny));
    std::fprintf(stderr, "sync_bench: cold 1 MiB ...\n");
    Case dumps_case = cold_case("dumps", dumps);
    dumps_case.follow_up = [&] {
        return std::vector<std::string>{"sync", "-f", curl_out.string()};
    };
    const CaseFigures cold_dumps = measured("dumps", reps, dumps_case);
    std::fprintf(stderr, "sync_bench: one large version ...\n");
    Case huge_case = cold_case("huge", huge);
    huge_case.follow_up = [&] { return std::vector<std::string>{"sync", "-f", curl_out.string()}; };
    const CaseFigures one_huge = measured("huge", reps, huge_case);
    const CaseFigures one_medium = measured("huge", 1, cold_case("medium", medium));

    std::fprintf(stderr, "sync_bench: no-op ...\n");
    // The run keeps a since point and lists from listing_overlap before it; the
    // snapshot answers every page whatever the since value, so the overlap
    // lists all 10,000 recorded versions again, as a server in a far zone
    // would. curl asks for the very same URLs.
    const std::string since_point = zv::local_time_now();
    const auto sent_since = zv::listing_since(since_point);
    std::vector<std::pair<std::string, std::string>> pages;
    for (const auto& s : tiny.servers) {
        for (std::uint32_t page = 1; page <= std::max<std::uint32_t>(1, count(500) / 50); ++page) {
            pages.emplace_back(nginx->base("tiny") + "/api/v1/desktop/" +
                                   zv::backups_query_path(page, 50, s.id, sent_since),
                               "/dev/null");
        }
    }
    const std::string noop_db = prepare_database(runs / "noop", nginx->base("tiny"), token);
    if (wanted("noop")) {
        record_all(noop_db, nginx->base("tiny"), tiny);
    }
    const CaseFigures noop = measured(
        "noop", reps + 2,
        Case{.prepare_ours =
                 [&] {
                     // Every version is recorded; the since point is the same each rep.
                     auto db = zv::LocalDb::open(noop_db);
                     static_cast<void>(
                         zv::set_config(*db, zv::config_key::last_sync_time, since_point));
                     return noop_db;
                 },
             .prepare_anchor = [&] { return curl_command(work / "curl.cfg", token, pages); }});

    std::fprintf(stderr, "sync_bench: 20 ms latency ...\n");
    nginx.reset();
    zv::devserver::Config slow_config;
    slow_config.data = remote;
    slow_config.latency_ms = 20;
    auto slow = zv::devserver::DevServer::start(slow_config);
    if (!slow) {
        std::cerr << slow.error() << "\n";
        return 1;
    }
    auto slow_login =
        zv::ApiClient::new_client((*slow)->base_url()).login("demo", "demo-password", "bench");
    if (!slow_login) {
        std::cerr << "login failed: " << slow_login.error() << "\n";
        return 1;
    }
    if (wanted("latency")) {
        warm_listings((*slow)->base_url(), slow_login->token, remote);
    }
    const auto slow_urls = download_urls((*slow)->base_url(), remote, curl_out);
    const CaseFigures latency =
        measure(reps,
                Case{.prepare_ours =
                         [&] {
                             fs::remove_all(curl_out);
                             return prepare_database(runs / "remote", (*slow)->base_url(),
                                                     slow_login->token);
                         },
                     .prepare_anchor =
                         [&] {
                             fs::remove_all(runs / "remote");
                             fs::remove_all(curl_out);
                             return curl_command(work / "curl.cfg", slow_login->token, slow_urls);
                         }},
                self, work);

    // ---- report ----
    std::printf("sync_bench: data in %s; medians of %d runs each (%d for no-op)%s\n\n", dir.c_str(),
                reps, reps + 2, scale > 1 ? "; --quick: a tenth of every size" : "");
    std::printf("%-44s %8s  %-12s %-7s %s\n", "case", "ratio", "goal", "", "ours vs anchor");
    const auto speed = [](const CaseFigures& f) { return f.anchor_seconds / f.ours_seconds; };
    print_row({"cold 10,000 x 16 B, x curl", speed(cold_tiny), ">= 0.50", speed(cold_tiny) >= 0.5,
               seconds_pair(cold_tiny.ours_seconds, cold_tiny.anchor_seconds)});
    print_row({"cold 1,000 x 1 MiB, x curl", speed(cold_dumps), ">= 0.90", speed(cold_dumps) >= 0.9,
               seconds_pair(cold_dumps.ours_seconds, cold_dumps.anchor_seconds)});
    const double durable = cold_dumps.second_anchor_seconds / cold_dumps.ours_seconds;
    print_row({"cold 1,000 x 1 MiB, x curl + sync", durable, ">= 1.00", durable >= 1.0,
               seconds_pair(cold_dumps.ours_seconds, cold_dumps.second_anchor_seconds)});
    print_row({"one 1 GiB version, x curl", speed(one_huge), ">= 0.95", speed(one_huge) >= 0.95,
               seconds_pair(one_huge.ours_seconds, one_huge.anchor_seconds)});
    const double huge_durable = one_huge.second_anchor_seconds / one_huge.ours_seconds;
    print_row({"one 1 GiB version, x curl + sync (context)", huge_durable, "-", huge_durable >= 1.0,
               seconds_pair(one_huge.ours_seconds, one_huge.second_anchor_seconds)});
    const double noop_ratio = noop.ours_seconds / noop.anchor_seconds;
    print_row({"no-op 10,000 recorded, 26 h overlap, x curl", noop_ratio, "<= 1.20",
               noop_ratio <= 1.2, seconds_pair(noop.ours_seconds, noop.anchor_seconds)});
    print_row({"cold 1,000 x 64 KiB, 20 ms latency, x curl", speed(latency), ">= 3.00",
               speed(latency) >= 3.0, seconds_pair(latency.ours_seconds, latency.anchor_seconds)});

    std::printf("\n%-44s %10s %10s   (goal: ours < 32 MiB)\n", "peak RSS", "ours", "curl");
    const auto rss_row = [](const char* label, const CaseFigures& f) {
        std::printf("%-44s %6.1f MiB %6.1f MiB   %s\n", label, mib(f.ours_rss_kib),
                    mib(f.anchor_rss_kib), mib(f.ours_rss_kib) < 32 ? "met" : "MISSED");
    };
    rss_row("cold 10,000 x 16 B", cold_tiny);
    rss_row("cold 1,000 x 1 MiB", cold_dumps);
    rss_row("one 1 GiB version", one_huge);
    rss_row("one 16 MiB version", one_medium);
    rss_row("no-op", noop);
    rss_row("cold 1,000 x 64 KiB, 20 ms latency", latency);
    const double growth = mib(one_huge.ours_rss_kib) - mib(one_medium.ours_rss_kib);
    std::printf("%-44s %6.1f MiB              %s (goal: within 5 MiB)\n",
                "peak RSS, 1 GiB minus 16 MiB version", growth,
                growth <= 5 && growth >= -5 ? "met" : "MISSED");
    std::printf("(floor: the launcher's private %.1f MiB; no figure can be below it)\n",
                mib(std::max({cold_tiny.floor_rss_kib, noop.floor_rss_kib})));

    slow->reset();
    server->reset();
    if (!keep) {
        std::error_code ignored;
        fs::remove_all(work, ignored);
    }
    return 0;
}
