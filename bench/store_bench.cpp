// Measures the store operations that the window waits for, on a local.db
// holding 1,000,000 synced files and 200 runs.
//
// Usage: store_bench [--rows N] [--db PATH]
//   --rows N   synced_files rows to fill (default 1000000)
//   --db PATH  fill PATH when it does not exist yet and keep it afterwards;
//              an existing PATH is measured as it is (so runs can be repeated)
// Prints one table: the median and 95th percentile of each operation, once on
// a connection that stays open ("warm") and once on a connection opened for
// the call and closed after it ("fresh"), which is how every command uses the
// store. The operating system's file cache is warm in both.

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "local_db_fill.h"
#include "store/file_search.h"
#include "store/local_db.h"
#include "store/records.h"
#include "store/transaction.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int servers = zv::bench::fill_servers;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "store_bench: %s\n", what.c_str());
    std::exit(1);
}

void fill(const std::string& path, std::int64_t rows) {
    auto db = zv::LocalDb::open(path);
    if (!db) {
        fail(db.error());
    }
    const auto start = Clock::now();
    if (const auto filled = zv::bench::fill_local_db(*db, rows); !filled) {
        fail(filled.error());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("filled %lld synced_files rows and 200 sync_log rows in %.1f s\n",
                static_cast<long long>(rows), seconds);
}

struct Figures {
    double median_ms = 0;
    double p95_ms = 0;
    double cpu_median_ms = 0;  // this thread's processor time: less swayed by other load
};

double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Runs `operation` repeatedly for about a second (at least 5, at most 2000 times).
Figures measure(const std::function<void()>& operation) {
    std::vector<double> times;
    std::vector<double> cpu_times;
    const auto budget_end = Clock::now() + std::chrono::seconds(1);
    while (times.size() < 5 || (times.size() < 2000 && Clock::now() < budget_end)) {
        const auto begin = Clock::now();
        const double cpu_begin = thread_cpu_ms();
        operation();
        cpu_times.push_back(thread_cpu_ms() - cpu_begin);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    }
    std::sort(times.begin(), times.end());
    std::sort(cpu_times.begin(), cpu_times.end());
    return {times[times.size() / 2], times[std::min(times.size() - 1, times.size() * 95 / 100)],
            cpu_times[cpu_times.size() / 2]};
}

zv::LocalDb open_or_fail(const std::string& path) {
    auto db = zv::LocalDb::open(path);
    if (!db) {
        fail(db.error());
    }
    return std::move(*db);
}

std::int64_t count_synced_files_or_fail(const std::string& path) {
    zv::LocalDb db = open_or_fail(path);
    const std::int64_t rows = zv::count_synced_files(db);
    if (rows <= 0) {
        fail(path + " holds no synced files");
    }
    return rows;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    std::string five;
    in >> one >> five;
    return one + " (1 min), " + five + " (5 min)";
}

// Keeps the optimiser from dropping a result.
volatile std::int64_t sink = 0;

}  // namespace

int main(int argc, char** argv) {
    std::int64_t rows = 1'000'000;
    std::string kept_path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rows" && i + 1 < argc) {
            rows = std::stoll(argv[++i]);
        } else if (arg == "--db" && i + 1 < argc) {
            kept_path = argv[++i];
        } else {
            fail("usage: store_bench [--rows N] [--db PATH]");
        }
    }
    std::string folder;
    std::string path = kept_path;
    if (kept_path.empty()) {
        folder = (fs::temp_directory_path() / "zv-store-bench-XXXXXX").string();
        if (mkdtemp(folder.data()) == nullptr) {
            fail("cannot create a temporary folder");
        }
        path = folder + "/ZorvaneBackupManager/local.db";
    }
    if (fs::exists(path)) {
        std::printf("using the existing %s as it is\n", path.c_str());
        rows = count_synced_files_or_fail(path);
    } else {
        fill(path, rows);
    }

    std::mt19937_64 random(7);
    const auto some_version = [&] {
        return zv::bench::fill_first_version +
               static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(rows));
    };
    const auto some_server = [&] { return static_cast<std::int64_t>(random() % servers) + 1; };
    const auto must = [](bool ok, const char* what) {
        if (!ok) {
            fail(what);
        }
    };

    // One page of a search, as the Local Files page asks for it.
    const auto search = [&](zv::LocalDb& db, const char* query, std::optional<std::int64_t> server,
                            std::int64_t offset) {
        const auto page = zv::find_synced_files(db, query, server, 50, offset);
        must(page.has_value(), "search failed");
        sink = page->total;
    };

    struct Operation {
        const char* name;
        double goal_ms;
        std::function<void(zv::LocalDb&)> run;
    };
    const std::vector<Operation> operations = {
        {"open (schema batch)", 16, [](zv::LocalDb&) {}},
        {"is_version_synced", 16,
         [&](zv::LocalDb& db) {
             must(zv::is_version_synced(db, "", some_version()), "not synced");
         }},
        {"list_synced_files 50", 2,
         [&](zv::LocalDb& db) {
             must(zv::list_synced_files(db, 50, 0, std::nullopt).has_value(), "list failed");
         }},
        {"list_synced_files 50, server", 2,
         [&](zv::LocalDb& db) {
             must(zv::list_synced_files(db, 50, 0, some_server()).has_value(), "list failed");
         }},
        {"list_synced_files 50, offset 5000", 16,
         [&](zv::LocalDb& db) {
             must(zv::list_synced_files(db, 50, 5000, std::nullopt).has_value(), "list failed");
         }},
        // What the Local Files search box asks: a piece of a file name that few
        // files share, a server's name (a twentieth of the files), a server's
        // name within that server, a two-character query (read row by row) and
        // the last page of a search.
        {"find_synced_files \"10004\"", 100,
         [&](zv::LocalDb& db) { search(db, "10004", std::nullopt, 0); }},
        {"find_synced_files \"SERVER-07\"", 100,
         [&](zv::LocalDb& db) { search(db, "SERVER-07", std::nullopt, 0); }},
        {"find_synced_files \"server-07\", server 7", 100,
         [&](zv::LocalDb& db) { search(db, "server-07", 7, 0); }},
        {"find_synced_files \"-1\"", 100,
         [&](zv::LocalDb& db) { search(db, "-1", std::nullopt, 0); }},
        {"find_synced_files \"app-3\", offset 1200", 100,
         [&](zv::LocalDb& db) { search(db, "app-3", std::nullopt, 1200); }},
        {"list_local_servers", 16,
         [&](zv::LocalDb& db) { must(zv::list_local_servers(db).has_value(), "servers failed"); }},
        {"count_synced_files", 16, [&](zv::LocalDb& db) { sink = zv::count_synced_files(db); }},
        {"total_synced_bytes", 16, [&](zv::LocalDb& db) { sink = zv::total_synced_bytes(db); }},
        {"list_sync_log 100", 16,
         [&](zv::LocalDb& db) { must(zv::list_sync_log(db, 100).has_value(), "log failed"); }},
    };

    std::printf("\n%lld synced_files rows; load average now: %s\n", static_cast<long long>(rows),
                load_average().c_str());
    std::printf("%-34s %7s %9s %9s %9s %9s %9s  %s\n", "operation", "goal ms", "warm med",
                "warm p95", "fresh med", "fresh p95", "fresh cpu", "verdict (fresh med)");
    zv::LocalDb warm = open_or_fail(path);
    for (const Operation& op : operations) {
        const bool open_only = &op == &operations.front();
        const Figures on_warm = open_only ? Figures{} : measure([&] { op.run(warm); });
        const Figures on_fresh = measure([&] {
            zv::LocalDb db = open_or_fail(path);
            op.run(db);
        });
        std::printf("%-34s %7.0f %9.3f %9.3f %9.3f %9.3f %9.3f  %s\n", op.name, op.goal_ms,
                    on_warm.median_ms, on_warm.p95_ms, on_fresh.median_ms, on_fresh.p95_ms,
                    on_fresh.cpu_median_ms, on_fresh.median_ms < op.goal_ms ? "ok" : "MISSED");
    }
    std::printf(
        "\nAll times in milliseconds. warm: on one connection kept open; fresh: open +\n"
        "operation + close, as each command does (the open row is open + close alone);\n"
        "fresh cpu: this thread's processor time of the fresh median, less swayed by\n"
        "other load on the machine. The 2 ms goal of the 50-row listings is the one for\n"
        "open + listing together.\n");

    if (!folder.empty()) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    return 0;
}
