#include "store/local_db.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "store/schema.h"
#include "store/search_schema.h"
#include "store/statement.h"
#include "store/store_paths.h"

namespace zv {
namespace {

constexpr int busy_timeout_ms = 5000;

// Runs every statement of `batch` in order, stepping each to its end; rows
// (the journal-mode pragma answers with the new mode) are ignored.
std::expected<void, std::string> run_batch(sqlite3* db, std::string_view batch) {
    for (;;) {
        auto statement = Statement::prepare_next(db, batch);
        if (!statement) {
            return std::unexpected(std::move(statement.error()));
        }
        if (!*statement) {
            return {};
        }
        if (auto ran = (*statement)->run(); !ran) {
            return ran;
        }
    }
}

// The schema batch's first statement; open() makes it with enter_wal_journal
// and runs the rest of the batch after it.
constexpr std::string_view wal_journal_pragma = "PRAGMA journal_mode = WAL;";
constexpr std::size_t wal_journal_pragma_end =
    schema_batch.find(wal_journal_pragma) + wal_journal_pragma.size();
static_assert(schema_batch.find_first_not_of(" \n") == schema_batch.find(wal_journal_pragma),
              "the schema batch starts with the switch to the WAL journal");

// Switches the file to the WAL journal. On a new file two connections opening at once race
// to make the switch, and SQLite answers the loser "database is locked" at
// once, without waiting in the busy handler (it would hold a read lock while
// waiting for a write lock). So the switch is retried here, for as long as
// the busy timeout would have waited.
std::expected<void, std::string> enter_wal_journal(sqlite3* db) {
    using namespace std::chrono;
    const auto give_up = steady_clock::now() + milliseconds(busy_timeout_ms);
    for (;;) {
        const int switched = sqlite3_exec(db, wal_journal_pragma.data(), nullptr, nullptr, nullptr);
        if (switched == SQLITE_OK) {
            return {};
        }
        if ((switched & 0xff) != SQLITE_BUSY || steady_clock::now() >= give_up) {
            return std::unexpected(std::string(sqlite3_errmsg(db)));
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
}

// Makes a derived object of synced_files (its kept totals, its search index)
// when `present_sql` counts fewer than `wanted` of its parts. Asking costs one
// look at the schema; only a file without them (one made before they existed,
// or whose synced_files was dropped and made again) has `batch` run, in one
// write transaction so that no row written by another connection meanwhile is
// missed.
std::expected<void, std::string> ensure_derived(sqlite3* db, std::string_view present_sql,
                                                std::int64_t wanted, std::string_view batch) {
    auto present = Statement::prepare(db, present_sql);
    if (!present) {
        return std::unexpected(std::move(present.error()));
    }
    auto row = present->step();
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    if (*row && present->integer(0).value_or(0) == wanted) {
        return {};
    }
    present = std::unexpected(std::string("done"));  // ends its read before the write
    if (auto begun = run_batch(db, "BEGIN IMMEDIATE;"); !begun) {
        return begun;
    }
    if (auto made = run_batch(db, batch); !made) {
        static_cast<void>(run_batch(db, "ROLLBACK;"));
        return made;
    }
    if (auto committed = run_batch(db, "COMMIT;"); !committed) {
        static_cast<void>(run_batch(db, "ROLLBACK;"));
        return committed;
    }
    return {};
}

std::string key_file_beside(const std::string& db_file) {
    const std::filesystem::path folder = std::filesystem::path(db_file).parent_path();
    return (folder / "token.key").string();
}

}  // namespace

LocalDb::LocalDb(sqlite3* handle, std::string path, std::unique_ptr<TokenProtector> protector)
    : handle_(handle),
      statements_(std::make_unique<StatementCache>(handle)),
      path_(std::move(path)),
      protector_(std::move(protector)) {}

LocalDb::LocalDb(LocalDb&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      statements_(std::move(other.statements_)),
      path_(std::move(other.path_)),
      protector_(std::move(other.protector_)) {}

LocalDb& LocalDb::operator=(LocalDb&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        statements_ = std::move(other.statements_);
        path_ = std::move(other.path_);
        protector_ = std::move(other.protector_);
    }
    return *this;
}

LocalDb::~LocalDb() {
    close();
}

void LocalDb::close() noexcept {
    // Kept statements would hold the connection open as a zombie.
    statements_.reset();
    sqlite3_close_v2(handle_);
    handle_ = nullptr;
}

std::expected<LocalDb, std::string> LocalDb::open(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) {
            return std::unexpected("Invalid path: Cannot create DB directory: " + error.message());
        }
    }

    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(
        path.c_str(), &raw,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
        nullptr);
    if (opened != SQLITE_OK) {
        std::string error = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(opened);
        sqlite3_close_v2(raw);
        // SQLite's own text does not say which file it could not open.
        if ((opened & 0xff) == SQLITE_CANTOPEN) {
            error += ": " + path;
        }
        return std::unexpected(std::move(error));
    }
    // From here on the connection is owned, and closed on every way out.
    LocalDb db(raw, path, make_token_protector(key_file_beside(path)));
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, busy_timeout_ms);
    if (auto wal = enter_wal_journal(raw); !wal) {
        return std::unexpected(std::move(wal.error()));
    }
    if (auto applied = run_batch(raw, schema_batch.substr(wal_journal_pragma_end)); !applied) {
        return std::unexpected(std::move(applied.error()));
    }
    if (auto totals = ensure_derived(raw, synced_totals_present, synced_totals_trigger_count,
                                     synced_totals_batch);
        !totals) {
        return std::unexpected(std::move(totals.error()));
    }
    if (auto search = ensure_derived(raw, synced_search_present, synced_search_object_count,
                                     synced_search_batch);
        !search) {
        return std::unexpected(std::move(search.error()));
    }
    // In WAL mode, NORMAL keeps the file consistent after a crash or power loss and
    // only lets the last commits roll back; FULL would add a disk flush to every
    // commit, which a sync run making one commit per downloaded file pays dearly
    // for. A lost record only means that version is downloaded again.
    //
    // recursive_triggers: INSERT OR REPLACE removes the row it replaces without
    // firing its delete triggers unless this is on, and the totals of
    // synced_files follow every removal through such a trigger.
    if (auto tuned = run_batch(raw, "PRAGMA synchronous = NORMAL; PRAGMA recursive_triggers = ON;");
        !tuned) {
        return std::unexpected(std::move(tuned.error()));
    }
    return db;
}

std::expected<LocalDb, std::string> open_db(const KnownFolders& folders) {
    auto db = LocalDb::open(db_path(folders));
    if (!db) {
        return std::unexpected("DB error: " + db.error());
    }
    return db;
}

}  // namespace zv
