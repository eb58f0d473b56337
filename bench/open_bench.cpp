// Measures what opening local.db costs, as every command, sync run and pass
// of the background loop does, on a store of the latest schema: LocalDb::open
// and closing again, beside SQLite's own floor on the same file
// (sqlite3_open_v2, reading "PRAGMA user_version", sqlite3_close).
//
// Usage: open_bench [--opens N] [--rows N]
//   --opens N  opens per measurement (default 1000); five measurements, the
//              median is printed
//   --rows N   synced files in the store (default 10000)
// Prints the time per open of each and the ratio.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "local_db_fill.h"
#include "store/local_db.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "open_bench: %s\n", what.c_str());
    std::exit(1);  // NOLINT(concurrency-mt-unsafe): the bench measures on its one thread.
}

// Microseconds per call of `open_once`, the median of five runs of `opens` calls.
double median_us(int opens, const std::function<void()>& open_once) {
    std::vector<double> runs;
    for (int run = 0; run < 5; ++run) {
        const auto start = Clock::now();
        for (int i = 0; i < opens; ++i) {
            open_once();
        }
        runs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                       opens);
    }
    std::ranges::sort(runs);
    return runs[runs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int opens = 1000;
    std::int64_t rows = 10000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--opens" && i + 1 < argc) {
            opens = std::stoi(argv[++i]);
        } else if (arg == "--rows" && i + 1 < argc) {
            rows = std::stoll(argv[++i]);
        } else {
            fail("usage: open_bench [--opens N] [--rows N]");
        }
    }
    std::string folder = (fs::temp_directory_path() / "zv-open-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        fail("cannot create a temporary folder");
    }
    const std::string path = folder + "/ZorvaneBackupManager/local.db";
    {
        auto db = zv::LocalDb::open(path);
        if (!db) {
            fail(db.error());
        }
        if (auto filled = zv::bench::fill_local_db(*db, rows); !filled) {
            fail(filled.error());
        }
    }
    // One connection stays open throughout, as the window's loop or a run
    // would be: every open below finds the file in WAL mode and shared.
    sqlite3* held = nullptr;
    if (sqlite3_open_v2(path.c_str(), &held, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        fail("cannot open " + path);
    }

    const double ours = median_us(opens, [&] {
        if (auto db = zv::LocalDb::open(path); !db) {
            fail(db.error());
        }
    });
    const double floor = median_us(opens, [&] {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
            sqlite3_exec(db, "PRAGMA user_version", nullptr, nullptr, nullptr) != SQLITE_OK) {
            fail("sqlite3 cannot open " + path);
        }
        sqlite3_close(db);
    });
    sqlite3_close(held);
    std::printf("open of a current store (%lld files), median of 5 x %d opens:\n",
                static_cast<long long>(rows), opens);
    std::printf("  LocalDb::open + close          %8.1f us\n", ours);
    std::printf("  sqlite3_open_v2 + user_version %8.1f us\n", floor);
    std::printf("  ratio                          %8.2f\n", ours / floor);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
