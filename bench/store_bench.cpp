// Measures the store operations that the window waits for, on a local.db
// holding 1,000,000 synced files and 200 runs.
//
// Usage: store_bench [--rows N] [--db PATH] [--first-open]
//   --rows N   synced_files rows to fill (default 1000000)
//   --db PATH  fill PATH when it does not exist yet and keep it afterwards;
//              an existing PATH is measured as it is (so runs can be repeated)
//   --first-open  instead of the table: on a copy without the search index,
//              the time of the first open and of filling the index afterwards
// Prints two tables. The first: the median and 95th percentile of each
// operation, once on a connection that stays open ("warm") and once on a
// connection opened for the call and closed after it ("fresh"), which is how
// every command uses the store. The second: the Local Files search, one row
// per shape of query (short, long, common, rare, with NUL, with quotes, and
// the shapes the index narrows least), its first page and its count each on
// a fresh connection, beside grep -F -i -c over a plain list of the same names
// (one line per file) as a reference. The operating system's file cache is
// warm in all.

#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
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

// The first open of a store made before the search index existed (and so
// before versions), on a copy of `path`: how long the open takes (the window
// and a run wait for it) and how long filling the index in the background
// then takes.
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
                         "DROP TRIGGER synced_search_after_update; DROP TABLE synced_search; "
                         "PRAGMA user_version = 0;",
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

// One line per file with its three searched names, for the reference search.
void write_name_list(const std::string& path, const fs::path& list) {
    const zv::LocalDb db = open_or_fail(path);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db.handle(), "SELECT file_name, server_name, app_name FROM synced_files",
                           -1, &statement, nullptr) != SQLITE_OK) {
        fail("cannot read the names");
    }
    std::ofstream out(list, std::ios::binary);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        for (int column = 0; column < 3; ++column) {
            const auto* text = sqlite3_column_text(statement, column);
            out.write(reinterpret_cast<const char*>(text), sqlite3_column_bytes(statement, column));
            out.put(column < 2 ? '\t' : '\n');
        }
    }
    sqlite3_finalize(statement);
    if (!out.flush()) {
        fail("cannot write " + list.string());
    }
}

// Runs grep -F -i -c for `query` over `list`, its output discarded.
void grep_count(const std::string& query, const fs::path& list) {
    std::vector<std::string> args = {"grep", "-F", "-i", "-c", "-e", query, list.string()};
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "grep", &actions, nullptr, argv.data(), environ) != 0) {
        fail("cannot start grep");
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
}

// The Local Files search, shape by shape: what the window waits for is the
// first page (find_synced_files) and then the count (count_found_files), each
// on a connection of its own.
void measure_search_shapes(const std::string& path, const fs::path& folder) {
    using namespace std::string_literals;
    const fs::path list = folder / "names.txt";
    write_name_list(path, list);
    std::string long_names;  // names of the data set run together: no file holds them
    while (long_names.size() < zv::max_search_query_characters) {
        long_names += "backup-1234567.tar.gz server-07.example.net app-3 ";
    }
    long_names.resize(zv::max_search_query_characters);
    std::mt19937_64 random(11);
    std::string long_digits;
    while (long_digits.size() < zv::max_search_query_characters) {
        long_digits += static_cast<char>('0' + random() % 10);
    }
    struct Shape {
        const char* label;
        std::string query;
        std::optional<std::int64_t> server;
        std::int64_t offset = 0;
        bool grep = true;  // grep takes no NUL in a pattern
    };
    const std::vector<Shape> shapes = {
        {"short, common: \"-1\"", "-1", std::nullopt},
        {"short, no match: \"q\"", "q", std::nullopt},
        {"short, no match, server 3: \"q\"", "q", 3},
        {"rare: \"10004\"", "10004", std::nullopt},
        {"rare, one file: \"backup-1500000\"", "backup-1500000", std::nullopt},
        {"repeated digit: \"1111111\"", "1111111", std::nullopt},
        {"common: \"example.net\" (every file)", "example.net", std::nullopt},
        {"common: \"SERVER-07\" (a 20th)", "SERVER-07", std::nullopt},
        {"common, server 3: \"example.net\"", "example.net", 3},
        {"common, offset 1200: \"app-3\"", "app-3", std::nullopt, 1200},
        {"no match: \"xyzzy\"", "xyzzy", std::nullopt},
        {"long: 256 characters of names", long_names, std::nullopt},
        {"long: 256 random digits", long_digits, std::nullopt},
        {R"(NUL inside: "backup-10004\0")", "backup-10004\0"s, std::nullopt, 0, false},
        {R"(NUL alone: "\0")", "\0"s, std::nullopt, 0, false},
        {R"(quotes: "\"backup\"")", R"("backup")", std::nullopt},
        {R"(quotes: "tar.gz\" OR \"x")", R"(tar.gz" OR "x)", std::nullopt},
    };
    constexpr double goal_ms = 100;
    std::printf("\nThe Local Files search at %s; load average now: %s\n", path.c_str(),
                load_average().c_str());
    std::printf("%-38s %8s %8s %8s %8s %9s %8s %7s  %s\n", "query shape", "page med", "page cpu",
                "count", "cnt cpu", "answer", "grep", "/ grep", "verdict (page, count < 100 ms)");
    for (const Shape& shape : shapes) {
        std::int64_t shown = 0;
        std::string counted;
        const Figures page = measure([&] {
            zv::LocalDb db = open_or_fail(path);
            const auto found =
                zv::find_synced_files_page(db, shape.query, shape.server, 50, shape.offset);
            if (!found) {
                fail("search failed: " + found.error());
            }
            shown = static_cast<std::int64_t>(found->files.size());
            sink = shown;
        });
        const Figures count = measure([&] {
            zv::LocalDb db = open_or_fail(path);
            const auto total = zv::count_found_files(db, shape.query, shape.server);
            if (!total) {
                fail("count failed: " + total.error());
            }
            counted = (total->more ? "> " : "") + std::to_string(total->total);
            sink = total->total;
        });
        const Figures grep =
            shape.grep ? measure([&] { grep_count(shape.query, list); }) : Figures{};
        const bool met = page.median_ms < goal_ms && count.median_ms < goal_ms;
        std::printf("%-38s %8.2f %8.2f %8.2f %8.2f %9s %8s %7s  %s\n", shape.label, page.median_ms,
                    page.cpu_median_ms, count.median_ms, count.cpu_median_ms,
                    (std::to_string(shown) + "/" + counted).c_str(),
                    shape.grep ? std::to_string(static_cast<int>(grep.median_ms)).c_str() : "-",
                    shape.grep ? std::to_string((page.median_ms + count.median_ms) / grep.median_ms)
                                     .substr(0, 5)
                                     .c_str()
                               : "-",
                    met ? "ok" : "MISSED");
    }
    std::printf(
        "\nAll times in milliseconds, medians; each call opens and closes its connection, as\n"
        "the commands do. page: the first 50 matches (from the offset); count: the number of\n"
        "all matches, which stops at 10,000 unless a rare trigram gives it exactly (\"> N\"\n"
        "in the answer column: more than N); cpu: this thread's processor time of that\n"
        "median, less swayed by other load; answer: the page's rows / the count; grep:\n"
        "grep -F -i -c over a list of the same names in a file, a process of its own;\n"
        "/ grep: (page + count) / grep. The verdict is on the medians (page and count each).\n");
    std::error_code ignored;
    fs::remove(list, ignored);
}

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
        "open + listing together.\n");

    measure_search_shapes(path, folder.empty() ? fs::path(path).parent_path() : fs::path(folder));

    if (!folder.empty()) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    return 0;
}
