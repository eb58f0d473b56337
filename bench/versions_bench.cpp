// Measures what the Restore page waits for on a local.db of 1,000,000
// versions, all of one server's application (the worst case: one feed holds
// every row): the first page of 100 versions newest first, a page further
// down after a cursor, and an "as of" jump, each on a connection opened for
// the call (as every command opens one) after the rows' times were read.
// Also prints how long reading the times of all rows takes the first time
// (once, after an upgrade or a large first sync) and SQLite's plan of the
// page and the jump.
//
// Usage: versions_bench [--rows N]

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "store/local_db.h"
#include "store/version_timeline.h"

namespace {

using Clock = std::chrono::steady_clock;
// The rows are spread with these two: row i lies i / 4 days and i % 4 hours after start_seconds.
// Row 5 is thus dated 1,600,000,000 + 86,400 + 3,600 = 1,600,090,000.
constexpr std::int64_t day_seconds = 86400;
constexpr std::int64_t start_seconds = 1'600'000'000;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Inserts all rows in one transaction through one prepared statement; a commit for each row would
// make filling a large table far slower. Times rise with i, so the highest version_id is also the
// newest version.
void fill(sqlite3* db, std::int64_t rows) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    // The fixed server_id, app_name and origin must stay equal to the FeedKey and the plan queries
    // in main, or those would look at an empty feed.
    sqlite3_prepare_v2(db,
                       "INSERT INTO synced_files (version_id, server_id, server_name, app_name, "
                       "backup_type, file_name, file_size, file_hash, local_path, synced_at, "
                       "origin, created_at) VALUES (?1, 1, 'srv', 'db', 'database', ?2, 1000, '', "
                       "?3, '2024-05-01 10:00:00', 'http://s', ?4)",
                       -1, &insert, nullptr);
    for (std::int64_t i = 0; i < rows; ++i) {
        // Four versions a day, one hour apart.
        const std::int64_t at = start_seconds + (i / 4) * day_seconds + (i % 4) * 3600;
        const std::string name = "dump-" + std::to_string(i) + ".sql.gz";
        const std::string path = "/sync/srv/db/" + name;
        std::array<char, 32> created{};
        const std::time_t t = at;
        std::tm parts{};
        gmtime_r(&t, &parts);
        (void)std::strftime(created.data(), created.size(), "%Y-%m-%dT%H:%M:%SZ", &parts);
        sqlite3_bind_int64(insert, 1, i + 1);
        // SQLITE_TRANSIENT makes SQLite copy the text: the strings end with this pass of the loop,
        // while the bindings stay on the statement.
        sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, created.data(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        // A stepped statement must be reset before new values can be bound to it; all four
        // parameters are bound again on the next pass.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

// Reverses the text form that fill writes and gives nothing for text that does not match. The copy
// is needed because strptime wants a terminated string, which a string_view does not promise.
std::optional<std::int64_t> read_iso(std::string_view text) {
    std::tm parts{};
    const std::string copy(text);
    if (strptime(copy.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts) == nullptr) {
        return std::nullopt;
    }
    // timegm takes the fields as UTC, matching gmtime_r in fill; mktime would shift every time by
    // the local zone.
    return static_cast<std::int64_t>(timegm(&parts));
}

void print_plan(sqlite3* db, const char* what, const char* sql) {
    sqlite3_stmt* plan = nullptr;
    sqlite3_prepare_v2(db, (std::string("EXPLAIN QUERY PLAN ") + sql).c_str(), -1, &plan, nullptr);
    // EXPLAIN QUERY PLAN describes the query without running it; column 3 of each row holds the
    // readable step.
    while (sqlite3_step(plan) == SQLITE_ROW) {
        std::printf("  plan of %s: %s\n", what,
                    reinterpret_cast<const char*>(sqlite3_column_text(plan, 3)));
    }
    sqlite3_finalize(plan);
}

// Takes its own copy because sorting reorders it. The list must not be empty. With the 50 rounds
// of main the median is figures[25] and the p95 is figures[47], since 50 * 95 / 100 is 47 in whole
// numbers.
void report(const char* what, std::vector<double> figures) {
    std::sort(figures.begin(), figures.end());
    std::printf("%-34s median %7.2f ms   p95 %7.2f ms\n", what, figures[figures.size() / 2],
                figures[figures.size() * 95 / 100]);
}

}  // namespace

int main(int argc, char** argv) {
    std::int64_t rows = 1'000'000;
    if (argc == 3 && std::string(argv[1]) == "--rows") {
        rows = std::stoll(argv[2]);
    }
    // The process id keeps runs made at the same time out of each other's database.
    const auto folder =
        std::filesystem::temp_directory_path() / ("versions_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "local.db").string();
    {
        // This connection lives only in the block, so that the rounds below work on connections of
        // their own.
        auto db = zv::LocalDb::open(path);
        if (!db) {
            std::fprintf(stderr, "%s\n", db.error().c_str());
            return 1;
        }
        fill(db->handle(), rows);
        // Started after fill, so the inserts are not counted. A failed read prints as -1 rows.
        const auto start = Clock::now();
        const auto read = zv::read_version_times(*db, read_iso);
        std::printf("rows: %lld; reading every row's time once: %.0f ms (%lld rows)\n",
                    static_cast<long long>(rows), ms_since(start),
                    static_cast<long long>(read.value_or(-1)));
        print_plan(db->handle(), "a page after a cursor",
                   "SELECT id FROM synced_files WHERE origin = 'http://s' AND server_id = 1 AND "
                   "app_name = 'db' AND (created_seconds, id) < (5, 5) ORDER BY created_seconds "
                   "DESC, id DESC LIMIT 101");
        print_plan(db->handle(), "an as-of jump",
                   "SELECT id FROM synced_files WHERE origin = 'http://s' AND server_id = 1 AND "
                   "app_name = 'db' AND created_seconds <= 5 AND created_seconds > 0 ORDER BY "
                   "created_seconds DESC, id DESC LIMIT 1");
    }
    const zv::FeedKey feed{.origin = "http://s", .server_id = 1, .app_name = "db"};
    // The fixed seed gives the same moments on every run with the same number of rows, which keeps
    // runs comparable.
    std::mt19937_64 random(7);
    // The days that the rows cover, in seconds: 1,000,000 rows make 250,000 days. A moment is
    // start_seconds plus 0 to span - 1, so it is never earlier than the first row and the jump has
    // a version to find.
    const std::int64_t span = (rows / 4) * day_seconds;
    std::vector<double> first_page;
    std::vector<double> deep_page;
    std::vector<double> as_of;
    for (int round = 0; round < 50; ++round) {
        const std::int64_t moment =
            start_seconds + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(span));
        auto start = Clock::now();
        {
            // Opened inside the timed block, which also ends before the clock is read, so opening
            // and releasing the connection both count.
            auto db = zv::LocalDb::open(path);
            const auto page = zv::list_feed_versions_page(*db, feed, std::nullopt, 100);
            if (!page || page->versions.size() != 100) {
                std::fprintf(stderr, "first page failed\n");
                return 1;
            }
        }
        first_page.push_back(ms_since(start));
        start = Clock::now();
        // Declared outside the block because the page after a cursor, timed next, continues from
        // the same version.
        std::optional<zv::RecordedVersion> found;
        {
            auto db = zv::LocalDb::open(path);
            const auto jump = zv::find_version_as_of(*db, feed, moment);
            if (!jump || !*jump) {
                std::fprintf(stderr, "as-of jump failed\n");
                return 1;
            }
            found = **jump;
            // The page the jump shows: the found version and the 99 after it.
            const auto page = zv::list_feed_versions_page(*db, feed, zv::cursor_after(*found), 99);
            if (!page) {
                return 1;
            }
        }
        // Covers the open, the jump and the page of 99 together, as one figure.
        as_of.push_back(ms_since(start));
        start = Clock::now();
        {
            auto db = zv::LocalDb::open(path);
            const auto page = zv::list_feed_versions_page(*db, feed, zv::cursor_after(*found), 100);
            if (!page) {
                return 1;
            }
        }
        deep_page.push_back(ms_since(start));
    }
    report("first page (100 newest)", first_page);
    report("as-of jump and its page", as_of);
    report("a page after a cursor", deep_page);
    std::filesystem::remove_all(folder);
    return 0;
}
