// Sync run throughput and memory beside the tools a user could pick instead,
// measured in the same process run, contestant after contestant within each rep:
//
//   one 1 GiB file, cold 1,000 x 1 MiB, cold 10,000 x 16 B: against nginx from
//   Debian serving a static snapshot of the API (bench/static_api.h), our run
//   as shipped (SHA-256 check on) and with the check off, beside rclone copying
//   the same files as a web folder (`rclone copy --http-url {nginx}/files/...
//   :http: DEST --transfers 4`), rclone followed by `sync -f DEST` (the
//   durability our run gives), and curl fetching our download URLs over one
//   kept-alive connection (also followed by `sync -f`); for the 1 GiB file
//   and the 1,000 x 1 MiB, in the same reps, the machine's own limits for a
//   checked, durable download of those bytes: the hash limit (`openssl dgst
//   -sha256` of the same files, one process on one core, divided over the
//   downloads that can hash at once) and the disk limit (`dd` of the same
//   bytes with a flush, through the page cache and direct: the faster);
//   no-op over 10,000 recorded versions (200 listing pages, as the 26-hour
//   overlap of the since point lists them all again) beside curl fetching the
//   same pages;
//   cold 1,000 x 64 KiB against zorvane-devserver answering every request 20 ms
//   late: our run beside curl fetching the same downloads one after another.
//
// Ratios are the other's seconds over ours (above 1: ours is faster), with the
// goals. Every measured command runs in its own child process (this program
// re-executed with --child, or the tool), started through a small launcher
// (--measure), so that peak resident memory is the child's own, from wait4.
// Times are medians. The machine may be shared: compare ratios of one run, and
// read the load average printed with them.
//
// Usage: sync_bench [--dir FOLDER] [--reps N] [--quick | --scale N] [--only CASE]
//                   [--wrap "TOOL ARGS"] [--versus BINARY] [--keep]
//   --dir    where snapshots, sync folders and databases go (default: the
//            system's temporary folder)
//   --quick  a tenth of every size, for a first look (--scale N: an Nth)
//   --only   one case (tiny, dumps, huge, noop, latency); the others print 0
//   --reps   rounds per case (default 3)
//   --wrap   runs our contestants under a tool, to see where their time goes
//            (for example "strace -f -tt -e trace=syncfs" or "perf record -o F");
//            the figures of a wrapped run include the tool's cost
//   --versus another build of sync_bench, whose run (check on) joins every
//            rep of every case: two builds compared in the
//            same run, so that the shared machine's drift falls on both
//   --keep   leaves the work folder behind (it is removed otherwise, also
//            when a step fails: each run leaves some GiB there)
//
// Needs nginx and rclone (scripts/setup --bench).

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
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/api_client.h"
#include "api/query_encoding.h"
#include "devserver/dev_server.h"
#include "platform/local_time.h"
#include "static_api.h"
#include "store/config.h"
#include "store/local_db.h"
#include "store/records.h"
#include "store/settings_table.h"
#include "store/transaction.h"
#include "sync/listing_since.h"
#include "sync/sync_run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string fixed_seconds(double seconds) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(6) << seconds;
    return text.str();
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
    args.reserve(argv.size() + 1);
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
    args.reserve(launcher.size() + 1);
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
    std::string db_path = (folder / "local.db").string();
    auto db = zv::LocalDb::open(db_path);
    if (!db) {
        throw std::runtime_error("cannot open " + db_path + ": " + db.error());
    }
    const bool ok =
        zv::set_config(*db, zv::config_key::server_url, server_url).has_value() &&
        zv::set_config(*db, zv::config_key::desktop_token, token).has_value() &&
        zv::set_config(*db, zv::config_key::sync_path, (folder / "sync").string()).has_value();
    if (!ok) {
        throw std::runtime_error("cannot configure " + db_path);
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
        throw std::runtime_error("cannot record the versions: " + recorded.error());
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

// One contestant of a case, run once per rep: `prepare` resets its state and
// gives its command; `follow_up`, when set, is timed right after it and counted
// in its durable figure (`sync -f` on what a tool wrote, the durability our run
// gives). Our own runs write their result to a file, which is checked.
struct Contestant {
    std::function<std::vector<std::string>()> prepare;
    std::function<std::vector<std::string>()> follow_up = {};
    bool ours = false;
    // Whether the command did the whole job (a tool that found no files would
    // succeed at once); empty: its exit status tells.
    std::function<bool()> did_the_job = {};
};

struct Figures {
    double seconds = 0;          // median
    double durable_seconds = 0;  // median of the command plus its follow-up; 0 without one
    long peak_rss_kib = 0;       // the largest of the reps
    long floor_rss_kib = 0;
};

// `reps` rounds, each running every contestant once, so that a disturbance of
// the shared machine falls on all of them alike. Each round starts one
// contestant further on, so that none is always the first after a pause or
// always the one after a given other (ours measured first ran 5% slower than
// the very same build measured third).
std::vector<Figures> measure(int reps, const std::vector<Contestant>& contestants,
                             const std::string& self, const fs::path& work,
                             const std::vector<std::string>& wrap) {
    const fs::path figures_path = work / "figures.txt";
    const fs::path result_path = work / "result.txt";
    std::vector<std::vector<double>> times(contestants.size());
    std::vector<std::vector<double>> durable(contestants.size());
    std::vector<Figures> figures(contestants.size());
    for (int rep = 0; rep < reps; ++rep) {
        for (std::size_t turn = 0; turn < contestants.size(); ++turn) {
            const std::size_t c = (turn + static_cast<std::size_t>(rep)) % contestants.size();
            const Contestant& contestant = contestants[c];
            auto command = contestant.prepare();
            if (contestant.ours) {
                command.insert(command.begin(), wrap.begin(), wrap.end());
            }
            // What a failed run reports is its own, never an earlier run's.
            std::error_code ignored;
            fs::remove(result_path, ignored);
            ::sync();
            const ChildFigures run = run_child(self, figures_path, command);
            if (run.exit_code != 0) {
                std::string detail;
                if (contestant.ours) {
                    std::ifstream result(result_path);
                    std::getline(result, detail, '\0');
                }
                throw std::runtime_error(command[0] + " failed (exit " +
                                         std::to_string(run.exit_code) + ") " + detail);
            }
            if (contestant.did_the_job && !contestant.did_the_job()) {
                throw std::runtime_error(command[0] + " did not copy every file");
            }
            times[c].push_back(run.seconds);
            if (contestant.follow_up) {
                const ChildFigures after = run_child(self, figures_path, contestant.follow_up());
                durable[c].push_back(run.seconds + after.seconds);
            }
            figures[c].peak_rss_kib = std::max(figures[c].peak_rss_kib, run.peak_rss_kib);
            figures[c].floor_rss_kib = std::max(figures[c].floor_rss_kib, run.floor_rss_kib);
        }
    }
    for (std::size_t c = 0; c < contestants.size(); ++c) {
        figures[c].seconds = median(times[c]);
        figures[c].durable_seconds = durable[c].empty() ? 0 : median(durable[c]);
    }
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
    urls.reserve(data.versions.size());
    for (const auto& version : data.versions) {
        urls.emplace_back(
            base + "/api/v1/desktop/backups/" + std::to_string(version.version_id) + "/download",
            (out / ("s" + std::to_string(version.server_id)) /
             ("v" + std::to_string(version.version_id)))
                .string());
    }
    return urls;
}

double mib(long kib) {
    return static_cast<double>(kib) / 1024;
}

// The contestants of a cold case, in the order each rep runs them; a case of
// large files adds the machine's limits for its bytes.
enum Who : std::size_t {
    kOurs,
    kOursUnchecked,
    kRclone,
    kCurl,
    kContestants,
    kHashLimit = kContestants,  // openssl dgst -sha256 of the case's files, one core
    kDdCached,                  // dd of the same bytes through the page cache, then a flush
    kDdDirect,                  // the same past the page cache
    kWithLimits
};

// Downloads of one run at once (the run's own figure, and rclone's --transfers).
constexpr unsigned transfers_at_once = 4;

// The hash limit of a case: one core's time for every byte, divided over the
// transfers that hash at once, as far as the machine has cores for them.
double hash_limit(const std::vector<Figures>& f, unsigned transfers) {
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    return f.size() >= kWithLimits ? f[kHashLimit].seconds / std::min(transfers, cores) : 0;
}

// The disk limit of a case: the faster of dd's two ways to put its bytes on the disk.
double disk_limit(const std::vector<Figures>& f) {
    return f.size() >= kWithLimits ? std::min(f[kDdCached].seconds, f[kDdDirect].seconds) : 0;
}

// "1.23 (>= 1.30 MISSED)": how many times faster ours is than the other
// (other's seconds / ours), with the goal when there is one.
std::string speed_cell(double ours, double other, double goal) {
    const double ratio = ours > 0 ? other / ours : 0;
    std::ostringstream text;
    text << std::fixed << std::setprecision(2) << std::setw(5) << ratio;
    if (goal > 0) {
        text << " (>= " << goal << " " << (ratio >= goal ? "met" : "MISSED") << ")";
    }
    return text.str();
}

// One goal's line: what is compared, the ratio, and whether it is met
// (`at_least`: the ratio must reach `goal`; otherwise stay within it).
void goal_row(const char* label, const char* what, double ratio, bool at_least, double goal) {
    const bool met = ratio > 0 && (at_least ? ratio >= goal : ratio <= goal);
    std::printf("%-22s %-32s %6.2f  (%s %.2f %s)\n", label, what, ratio,
                at_least ? ">=" : "<=", goal, met ? "met" : "MISSED");
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    std::string five;
    std::string fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}  // namespace

struct Options {
    int reps = 3;
    std::uint64_t scale = 1;        // divides every count and size (--quick, --scale)
    std::string only;               // one case: tiny, dumps, huge, noop, latency
    std::vector<std::string> wrap;  // a tool our contestants run under
    std::string versus;             // another build whose run joins every case
    std::string self;               // this program, run again as launcher and child
};

// Every case, measured in `work`, and the report. Throws std::runtime_error
// with the reason when a step fails; the servers it started stop as it unwinds.
void run_cases(const Options& options, const fs::path& work) {
    const auto& [reps, scale, only, wrap, versus, self] = options;
    const auto count = [scale](std::uint32_t n) { return static_cast<std::uint32_t>(n / scale); };
    constexpr std::uint64_t kib = 1024;
    constexpr std::uint64_t mib_bytes = 1024 * kib;

    // The data sets; ids do not overlap, so that one snapshot serves them all.
    const auto tiny = bench_data(1, 20, count(500), 16, 1);               // 10,000 x 16 B
    const auto dumps = bench_data(101, 4, count(250), mib_bytes, 20001);  // 1,000 x 1 MiB
    const auto huge = bench_data(201, 1, 1, 1024 * mib_bytes / scale, 30001);
    const auto medium = bench_data(202, 1, 1, 16 * mib_bytes, 30002);
    const auto remote = bench_data(301, 4, count(250), 64 * kib, 40001);  // 1,000 x 64 KiB

    const zv::devserver::Config config;
    auto server = zv::devserver::DevServer::start(config);
    if (!server) {
        throw std::runtime_error(server.error());
    }
    auto login =
        zv::ApiClient::new_client((*server)->base_url()).login("demo", "demo-password", "bench");
    if (!login) {
        throw std::runtime_error("login failed: " + login.error());
    }
    const std::string token = login->token;

    std::fprintf(stderr, "sync_bench: writing the snapshot into %s ...\n", work.c_str());
    const fs::path root = work / "www";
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
    std::optional<zv::bench::Nginx> nginx;
    nginx.emplace(work / "nginx", root, zv::bench::free_port(), token);

    const fs::path runs = work / "runs";
    const fs::path curl_out = work / "curl-out";
    const fs::path rclone_out = work / "rclone-out";
    const fs::path rclone_config = work / "rclone.conf";  // empty: rclone reads no user's config
    std::ofstream(rclone_config).close();
    const auto clear_outputs = [&] {
        fs::remove_all(runs);
        fs::remove_all(curl_out);
        fs::remove_all(rclone_out);
    };
    const auto sync_f = [](const fs::path& folder) {
        return [folder] { return std::vector<std::string>{"sync", "-f", folder.string()}; };
    };
    // A cold case against nginx: a fresh database and sync folder for us (with
    // the check as shipped, and off), a fresh output folder for rclone and curl.
    // rclone copies the case's files as a web folder with 4 transfers, as a user
    // would; curl fetches our download URLs over one kept-alive connection.
    // The files of data set `name` as the snapshot holds them.
    const auto snapshot_files = [&](const std::string& name, const zv::devserver::DataSet& data) {
        std::vector<std::string> files;
        files.reserve(data.versions.size());
        for (const auto& version : data.versions) {
            files.push_back((root / name / "d" / std::to_string(version.version_id)).string());
        }
        return files;
    };
    // The machine's limits for the bytes of a case, measured in its reps: the
    // files hashed by openssl on one core, and their bytes (`source`, one file)
    // copied by dd and flushed, through the page cache and past it.
    const fs::path dd_out = work / "dd.out";
    const auto add_limits = [&](std::vector<Contestant>& contestants,
                                const std::vector<std::string>& files, const fs::path& source) {
        contestants.resize(kWithLimits);
        contestants[kHashLimit] = Contestant{.prepare = [files] {
            std::vector<std::string> command{"openssl", "dgst", "-sha256", "-out", "/dev/null"};
            command.insert(command.end(), files.begin(), files.end());
            return command;
        }};
        const auto dd = [&, source](bool direct) {
            return Contestant{.prepare = [&, source, direct] {
                std::error_code ignored;
                fs::remove(dd_out, ignored);
                std::vector<std::string> command{
                    "dd",    "if=" + source.string(), "of=" + dd_out.string(),
                    "bs=1M", "conv=fdatasync",        "status=none"};
                if (direct) {
                    command.emplace_back("oflag=direct");
                }
                return command;
            }};
        };
        contestants[kDdCached] = dd(false);
        contestants[kDdDirect] = dd(true);
    };
    const auto cold_case = [&](const std::string& name, const zv::devserver::DataSet& data) {
        const auto urls = download_urls(nginx->base(name), data, curl_out);
        const auto ours = [&, name](bool verify) {
            return [&, name, verify] {
                clear_outputs();
                const std::string db = prepare_database(runs / name, nginx->base(name), token);
                if (!verify) {
                    auto opened = zv::LocalDb::open(db);
                    static_cast<void>(zv::set_config(*opened, zv::config_key::verify_downloads,
                                                     zv::flag_text(false)));
                }
                return std::vector<std::string>{self, "--child", db,
                                                (work / "result.txt").string()};
            };
        };
        std::vector<Contestant> contestants(kContestants);
        contestants[kOurs] = Contestant{.prepare = ours(true), .ours = true};
        contestants[kOursUnchecked] = Contestant{.prepare = ours(false), .ours = true};
        contestants[kRclone] = Contestant{
            .prepare =
                [&, name] {
                    clear_outputs();
                    return std::vector<std::string>{
                        "rclone", "--config",          rclone_config.string(),
                        "copy",   "--http-url",        nginx->files(name),
                        ":http:", rclone_out.string(), "--transfers",
                        "4"};
                },
            .follow_up = sync_f(rclone_out),
            .did_the_job =
                [&, files = data.versions.size()] {
                    std::size_t found = 0;
                    for (const auto& entry : fs::recursive_directory_iterator(rclone_out)) {
                        if (entry.is_regular_file()) {
                            ++found;
                        }
                    }
                    return found == files;
                }};
        contestants[kCurl] = Contestant{.prepare =
                                            [&, urls] {
                                                clear_outputs();
                                                return curl_command(work / "curl.cfg", token, urls);
                                            },
                                        .follow_up = sync_f(curl_out)};
        return contestants;
    };

    // Adds the other build's run of `ours` (its first contestant) when --versus asks.
    const auto with_versus = [&](std::vector<Contestant> contestants) {
        if (!versus.empty()) {
            contestants.push_back(Contestant{.prepare =
                                                 [&versus, prepare = contestants.front().prepare] {
                                                     auto command = prepare();
                                                     command.front() = versus;
                                                     return command;
                                                 },
                                             .ours = true});
        }
        return contestants;
    };
    const auto wanted = [&](const char* name) { return only.empty() || only == name; };
    const auto measured = [&](const char* name, int n, const std::vector<Contestant>& c) {
        if (!wanted(name)) {
            return std::vector<Figures>(c.size());
        }
        std::fprintf(stderr, "sync_bench: %s ...\n", name);
        return measure(n, with_versus(c), self, work, wrap);
    };
    // The 1,000 files of 1 MiB as one file, for dd: the same bytes in one stream.
    const fs::path dumps_joined = work / "dumps.joined";
    if (wanted("dumps")) {
        std::ofstream joined(dumps_joined, std::ios::binary);
        for (const std::string& file : snapshot_files("dumps", dumps)) {
            joined << std::ifstream(file, std::ios::binary).rdbuf();
        }
    }
    const std::string load_before = load_average();
    const auto cold_tiny = measured("tiny", reps, cold_case("tiny", tiny));
    auto dumps_contestants = cold_case("dumps", dumps);
    add_limits(dumps_contestants, snapshot_files("dumps", dumps), dumps_joined);
    const auto cold_dumps = measured("dumps", reps, dumps_contestants);
    auto huge_contestants = cold_case("huge", huge);
    const std::vector<std::string> huge_files = snapshot_files("huge", huge);
    add_limits(huge_contestants, huge_files, huge_files.front());
    const auto one_huge = measured("huge", reps, huge_contestants);
    const auto one_medium = measured("huge", 1, cold_case("medium", medium));
    {
        std::error_code ignored;
        fs::remove(dd_out, ignored);
        fs::remove(dumps_joined, ignored);
    }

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
    const fs::path noop_folder = work / "noop";
    const std::string noop_db = prepare_database(noop_folder, nginx->base("tiny"), token);
    if (wanted("noop")) {
        record_all(noop_db, nginx->base("tiny"), tiny);
    }
    const auto noop = measured(
        "noop", reps + 2,
        {Contestant{.prepare =
                        [&] {
                            // Every version is recorded; the since point is the same each rep.
                            auto db = zv::LocalDb::open(noop_db);
                            static_cast<void>(
                                zv::set_config(*db, zv::config_key::last_sync_time, since_point));
                            return std::vector<std::string>{self, "--child", noop_db,
                                                            (work / "result.txt").string()};
                        },
                    .ours = true},
         Contestant{.prepare = [&] { return curl_command(work / "curl.cfg", token, pages); }}});

    nginx.reset();
    zv::devserver::Config slow_config;
    slow_config.data = remote;
    slow_config.latency_ms = 20;
    auto slow = zv::devserver::DevServer::start(slow_config);
    if (!slow) {
        throw std::runtime_error(slow.error());
    }
    auto slow_login =
        zv::ApiClient::new_client((*slow)->base_url()).login("demo", "demo-password", "bench");
    if (!slow_login) {
        throw std::runtime_error("login failed: " + slow_login.error());
    }
    if (wanted("latency")) {
        warm_listings((*slow)->base_url(), slow_login->token, remote);
    }
    const auto slow_urls = download_urls((*slow)->base_url(), remote, curl_out);
    const auto latency =
        measured("latency", reps,
                 {Contestant{.prepare =
                                 [&] {
                                     clear_outputs();
                                     const std::string db = prepare_database(
                                         runs / "remote", (*slow)->base_url(), slow_login->token);
                                     return std::vector<std::string>{
                                         self, "--child", db, (work / "result.txt").string()};
                                 },
                             .ours = true},
                  Contestant{.prepare = [&] {
                      clear_outputs();
                      return curl_command(work / "curl.cfg", slow_login->token, slow_urls);
                  }}});

    // ---- report ----
    const std::string scale_note = scale > 1 ? "; 1/" + std::to_string(scale) + " scale" : "";
    std::printf(
        "sync_bench: medians of %d runs each (%d for no-op)%s; load average %s before, "
        "%s after\n\n",
        reps, reps + 2, scale_note.c_str(), load_before.c_str(), load_average().c_str());
    std::printf("%-22s %8s %8s %8s %8s %8s %8s %8s %8s  %-8s %-8s\n", "seconds", "ours", "unchkd",
                "rclone", "rc+sync", "curl", "curl+snc", "hash lim", "disk lim", "x rc+snc",
                "x rclone");
    const auto cold_row = [&](const char* label, const std::vector<Figures>& f,
                              unsigned transfers) {
        const double ours = f[kOurs].seconds;
        std::printf("%-22s %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f  %-8s %-8s\n", label,
                    ours, f[kOursUnchecked].seconds, f[kRclone].seconds, f[kRclone].durable_seconds,
                    f[kCurl].seconds, f[kCurl].durable_seconds, hash_limit(f, transfers),
                    disk_limit(f), speed_cell(ours, f[kRclone].durable_seconds, 0).c_str(),
                    speed_cell(ours, f[kRclone].seconds, 0).c_str());
    };
    cold_row("one 1 GiB file", one_huge, 1);
    cold_row("cold 1,000 x 1 MiB", cold_dumps, transfers_at_once);
    cold_row("cold 10,000 x 16 B", cold_tiny, transfers_at_once);
    const auto limits_row = [](const char* label, const std::vector<Figures>& f) {
        if (f.size() >= kWithLimits) {
            std::printf(
                "%-22s %8.3f %8.3f %8.3f  (openssl dgst -sha256 on one core; dd, then a "
                "flush: through the cache, direct)\n",
                label, f[kHashLimit].seconds, f[kDdCached].seconds, f[kDdDirect].seconds);
        }
    };
    limits_row("limits, 1 GiB", one_huge);
    limits_row("limits, 1,000 x 1 MiB", cold_dumps);
    const double noop_ratio = noop[1].seconds > 0 ? noop[0].seconds / noop[1].seconds : 0;
    std::printf("%-22s %8.3f %8s %8s %8s %8.3f\n", "no-op, 10,000 recorded", noop[0].seconds, "",
                "", "", noop[1].seconds);
    std::printf("%-22s %8.3f %8s %8s %8s %8.3f\n", "1,000 x 64 KiB, 20 ms", latency[0].seconds, "",
                "", "", latency[1].seconds);
    std::printf(
        "(unchkd: ours with verify_downloads off; rc: rclone copy --transfers 4; +sync, +snc: "
        "followed by sync -f on its folder; hash lim: openssl's one-core time over the %u "
        "downloads at once, at most one per core (%u here); disk lim: the faster dd; x: the "
        "other's seconds / ours)\n",
        transfers_at_once, std::max(1U, std::thread::hardware_concurrency()));

    std::printf("\ngoals, ours as shipped (check on)\n");
    const double huge_limit = std::max(hash_limit(one_huge, 1), disk_limit(one_huge));
    goal_row("one 1 GiB file", "ours / max(hash lim, disk lim)",
             huge_limit > 0 ? one_huge[kOurs].seconds / huge_limit : 0, false, 1.15);
    const double dumps_disk = disk_limit(cold_dumps);
    goal_row("cold 1,000 x 1 MiB", "ours / disk lim",
             dumps_disk > 0 ? cold_dumps[kOurs].seconds / dumps_disk : 0, false, 1.15);
    const auto faster = [](const std::vector<Figures>& f) {
        return f[kOurs].seconds > 0 ? f[kRclone].durable_seconds / f[kOurs].seconds : 0;
    };
    goal_row("cold 1,000 x 1 MiB", "x (rclone + sync -f)", faster(cold_dumps), true, 1.3);
    goal_row("cold 10,000 x 16 B", "x (rclone + sync -f)", faster(cold_tiny), true, 1.3);
    goal_row("no-op, 10,000 recorded", "ours / curl", noop_ratio, false, 2.0);
    goal_row("1,000 x 64 KiB, 20 ms", "x serial curl",
             latency[0].seconds > 0 ? latency[1].seconds / latency[0].seconds : 0, true, 3.0);

    if (!versus.empty()) {
        std::printf("\n%-22s %8s %8s  %s\n", "versus, seconds", "ours", "versus",
                    "ours / versus (below 1: ours is faster)");
        const auto versus_row = [](const char* label, const std::vector<Figures>& f) {
            const double other = f.back().seconds;
            std::printf("%-22s %8.3f %8.3f  %.3f\n", label, f.front().seconds, other,
                        other > 0 ? f.front().seconds / other : 0.0);
        };
        versus_row("one 1 GiB file", one_huge);
        versus_row("cold 1,000 x 1 MiB", cold_dumps);
        versus_row("cold 10,000 x 16 B", cold_tiny);
        versus_row("no-op, 10,000 recorded", noop);
        versus_row("1,000 x 64 KiB, 20 ms", latency);
        std::printf("(versus: %s, check on)\n", versus.c_str());
    }
    std::printf("\n%-22s %8s %8s %8s %8s   (goal: ours < 32 MiB)\n", "peak RSS, MiB", "ours",
                "unchkd", "rclone", "curl");
    const auto rss_row = [](const char* label, const std::vector<Figures>& f) {
        const bool cold = f.size() >= kContestants;
        const long ours =
            std::max(f[kOurs].peak_rss_kib, cold ? f[kOursUnchecked].peak_rss_kib : 0);
        std::printf("%-22s %8.1f %8.1f %8.1f %8.1f   %s\n", label, mib(f[kOurs].peak_rss_kib),
                    cold ? mib(f[kOursUnchecked].peak_rss_kib) : 0.0,
                    cold ? mib(f[kRclone].peak_rss_kib) : 0.0,
                    mib(f[cold ? std::size_t{kCurl} : std::size_t{1}].peak_rss_kib),
                    mib(ours) < 32 ? "met" : "MISSED");
    };
    rss_row("one 1 GiB file", one_huge);
    rss_row("one 16 MiB file", one_medium);
    rss_row("cold 1,000 x 1 MiB", cold_dumps);
    rss_row("cold 10,000 x 16 B", cold_tiny);
    rss_row("no-op", noop);
    rss_row("1,000 x 64 KiB, 20 ms", latency);
    const double growth = mib(one_huge[kOurs].peak_rss_kib) - mib(one_medium[kOurs].peak_rss_kib);
    std::printf("%-22s %8.1f   %s (goal: within 5 MiB)\n", "1 GiB minus 16 MiB", growth,
                growth <= 5 && growth >= -5 ? "met" : "MISSED");
    std::printf("(floor: the launcher's private %.1f MiB; no figure can be below it)\n",
                mib(std::max(cold_tiny[kOurs].floor_rss_kib, noop[0].floor_rss_kib)));
}

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--child") {
        return child_main(argv[2], argv[3]);
    }
    if (argc >= 4 && std::string(argv[1]) == "--measure") {
        return launcher_main(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    }
    fs::path dir = fs::temp_directory_path();
    bool keep = false;  // leave the work folder behind
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (arg == "--reps" && i + 1 < argc) {
            options.reps = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--quick") {
            options.scale = 10;
        } else if (arg == "--scale" && i + 1 < argc) {
            options.scale = static_cast<std::uint64_t>(std::max(1, std::atoi(argv[++i])));
        } else if (arg == "--keep") {
            keep = true;
        } else if (arg == "--only" && i + 1 < argc) {
            options.only = argv[++i];
        } else if (arg == "--versus" && i + 1 < argc) {
            options.versus = fs::absolute(argv[++i]).string();
        } else if (arg == "--wrap" && i + 1 < argc) {
            std::istringstream words(argv[++i]);
            for (std::string word; words >> word;) {
                options.wrap.push_back(word);
            }
        } else {
            std::cerr << "usage: sync_bench [--dir FOLDER] [--reps N] [--quick | --scale N] "
                         "[--only CASE] [--wrap \"TOOL ARGS\"] [--versus BINARY] [--keep]\n";
            return 2;
        }
    }
    options.self = fs::read_symlink("/proc/self/exe").string();
    std::string pattern = (dir / "zv-sync-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::cerr << "cannot create a folder in " << dir << "\n";
        return 1;
    }
    const fs::path work = pattern;
    int status = 0;
    try {
        run_cases(options, work);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        status = 1;
    }
    if (!keep) {
        std::error_code ignored;
        fs::remove_all(work, ignored);
    }
    return status;
}
