// Measures the store operations that the window waits for, on a local.db
// holding 1,000,000 synced files and 200 runs.
//
// Usage: store_bench [--rows N] [--db PATH] [--first-open]
//   --rows N   synced_files rows to fill (default 1000000)
//   --db PATH  fill PATH when it does not exist yet and keep it afterwards;
//              an existing PATH is measured as it is (so runs can be repeated)
//   --first-open  instead of the table: on a copy without the search index,
//              the time of the first open and of filling the index afterwards
// Prints one table: the median and 95th percentile of each operation, once on
// a connection that stays open ("warm") and once on a connection opened for
// the call and closed after it ("fresh"), which is how every command uses the
// store. The operating system's file cache is warm in both.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stop_token>
#include <string>
#include <vector>

#include "local_db_fill.h"
#include "store/file_search.h"
#include "store/local_db.h"
#include "store/records.h"
#include "store/search_index.h"
#include "store/transaction.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int servers = zv::bench::fill_servers;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "store_bench: %s\n", what.c_str());
    std::exit(1);  // NOLINT(concurrency-mt-unsafe): the bench measures on its one thread.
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

// The first open of a store made before the search index existed, on a copy
// of `path`: how long the open takes (the window and a run wait for it) and
// how long filling the index in the background then takes.
void measure_first_open(const std::string& path) {
    const fs::path copy = fs::path(path).parent_path() / "first-open-copy" / "local.db";
    std::error_code error;
    fs::remove_all(copy.parent_path(), error);
    fs::create_directories(copy.parent_path());
    fs::copy_file(path, copy);
    {
        const zv::LocalDb db = open_or_fail(copy.string());
        char* message = nullptr;
        if (sqlite3_exec(db.handle(),
                         "DROP TRIGGER synced_search_after_insert; "
                         "DROP TRIGGER synced_search_after_delete; "
                         "DROP TRIGGER synced_search_after_update; DROP TABLE synced_search;",
                         nullptr, nullptr, &message) != SQLITE_OK) {
            fail(message != nullptr ? message : "cannot drop the index");
        }
    }
    const auto opening = Clock::now();
    {
        zv::LocalDb db = open_or_fail(copy.string());
        const double open_s = std::chrono::duration<double>(Clock::now() - opening).count();
        std::printf("first open of a store without the search index: %.2f s (ready: %s)\n", open_s,
                    zv::search_index_ready(db).value_or(false) ? "yes" : "no");
    }
    const auto filling = Clock::now();
    zv::fill_search_index(copy.string(), std::stop_token{});
    std::printf("filling the index in the background, steps of %lld rows: %.1f s\n",
                static_cast<long long>(zv::search_fill_step_rows),
                std::chrono::duration<double>(Clock::now() - filling).count());
    fs::remove_all(copy.parent_path(), error);
}

// Keeps the optimiser from dropping a result.
volatile std::int64_t sink = 0;

}  // namespace

int main(int argc, char** argv) {
    std::int64_t rows = 1'000'000;
    std::string kept_path;
    bool first_open = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rows" && i + 1 < argc) {
            rows = std::stoll(argv[++i]);
        } else if (arg == "--db" && i + 1 < argc) {
            kept_path = argv[++i];
        } else if (arg == "--first-open") {
            first_open = true;
        } else {
            fail("usage: store_bench [--rows N] [--db PATH] [--first-open]");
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

    if (first_open) {
        measure_first_open(path);
        if (!folder.empty()) {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
        return 0;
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

    // One page of a search, as the Local Files page asks for it, and the count
    // it asks for when the page came without one.
    const auto search_page = [&](zv::LocalDb& db, const char* query,
                                 std::optional<std::int64_t> server, std::int64_t offset) {
        const auto page = zv::find_synced_files_page(db, query, server, 50, offset);
        must(page.has_value(), "search failed");
        sink = static_cast<std::int64_t>(page->files.size());
    };
    const auto search_count = [&](zv::LocalDb& db, const char* query,
                                  std::optional<std::int64_t> server) {
        const auto total = zv::count_found_files(db, query, server);
        must(total.has_value(), "count failed");
        sink = *total;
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
        // What the Local Files search box asks, at the page's size: a piece of a
        // file name that few files share, a server's name (a twentieth of the
        // files, also within that server), a piece every file holds (with and
        // without the filter), a two-character query (no index) and a later
        // page. The page is what the window waits for; the count of many
        // matches arrives later (count_found_files, no goal of its own).
        {"page \"10004\"", 100,
         [&](zv::LocalDb& db) { search_page(db, "10004", std::nullopt, 0); }},
        {"page \"SERVER-07\"", 100,
         [&](zv::LocalDb& db) { search_page(db, "SERVER-07", std::nullopt, 0); }},
        {"page \"server-07\", server 7", 100,
         [&](zv::LocalDb& db) { search_page(db, "server-07", 7, 0); }},
        {"page \"example.net\" (every file)", 100,
         [&](zv::LocalDb& db) { search_page(db, "example.net", std::nullopt, 0); }},
        {"page \"example.net\", server 3", 100,
         [&](zv::LocalDb& db) { search_page(db, "example.net", 3, 0); }},
        {"page \"-1\"", 100, [&](zv::LocalDb& db) { search_page(db, "-1", std::nullopt, 0); }},
        {"page \"app-3\", offset 1200", 100,
         [&](zv::LocalDb& db) { search_page(db, "app-3", std::nullopt, 1200); }},
        {"page \"xyzzy\" (no match)", 100,
         [&](zv::LocalDb& db) { search_page(db, "xyzzy", std::nullopt, 0); }},
        {"count \"10004\"", -1, [&](zv::LocalDb& db) { search_count(db, "10004", std::nullopt); }},
        {"count \"SERVER-07\"", -1,
         [&](zv::LocalDb& db) { search_count(db, "SERVER-07", std::nullopt); }},
        {"count \"server-07\", server 7", -1,
         [&](zv::LocalDb& db) { search_count(db, "server-07", 7); }},
        {"count \"example.net\"", -1,
         [&](zv::LocalDb& db) { search_count(db, "example.net", std::nullopt); }},
        {"count \"example.net\", server 3", -1,
         [&](zv::LocalDb& db) { search_count(db, "example.net", 3); }},
        {"count \"-1\"", -1, [&](zv::LocalDb& db) { search_count(db, "-1", std::nullopt); }},
        {"list_local_servers", 16,
         [&](zv::LocalDb& db) { must(zv::list_local_servers(db).has_value(), "servers failed"); }},
        {"count_synced_files", 16, [&](zv::LocalDb& db) { sink = zv::count_synced_files(db); }},
        {"total_synced_bytes", 16, [&](zv::LocalDb& db) { sink = zv::total_synced_bytes(db); }},
        {"list_sync_log 100", 16,
         [&](zv::LocalDb& db) { must(zv::list_sync_log(db, 100).has_value(), "log failed"); }},
    };

    std::printf("\n%lld synced_files rows; load average now: %s\n", static_cast<long long>(rows),
                load_average().c_str());
    std::printf("%-36s %7s %9s %9s %9s %9s %9s  %s\n", "operation", "goal ms", "warm med",
                "warm p95", "fresh med", "fresh p95", "fresh cpu", "verdict (fresh med)");
    zv::LocalDb warm = open_or_fail(path);
    for (const Operation& op : operations) {
        const bool open_only = &op == &operations.front();
        const Figures on_warm = open_only ? Figures{} : measure([&] { op.run(warm); });
        const Figures on_fresh = measure([&] {
            zv::LocalDb db = open_or_fail(path);
            op.run(db);
        });
        const bool has_goal = op.goal_ms > 0;
        std::printf("%-36s %7s %9.3f %9.3f %9.3f %9.3f %9.3f  %s\n", op.name,
                    has_goal ? std::to_string(static_cast<int>(op.goal_ms)).c_str() : "-",
                    on_warm.median_ms, on_warm.p95_ms, on_fresh.median_ms, on_fresh.p95_ms,
                    on_fresh.cpu_median_ms,
                    !has_goal                         ? ""
                    : on_fresh.median_ms < op.goal_ms ? "ok"
                                                      : "MISSED");
    }
    std::printf(
        "\nAll times in milliseconds. warm: on one connection kept open; fresh: open +\n"
        "operation + close, as each command does (the open row is open + close alone);\n"
        "fresh cpu: this thread's processor time of the fresh median, less swayed by\n"
        "other load on the machine. The 2 ms goal of the 50-row listings is the one for\n"
        "open + listing together. A search's page carries its total where that is\n"
        "cheap; the counts (no goal) are what the window fills in afterwards.\n");

    if (!folder.empty()) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    return 0;
}
