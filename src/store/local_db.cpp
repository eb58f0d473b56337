#include "store/local_db.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "store/migrations.h"
#include "store/statement.h"
#include "store/store_paths.h"

namespace zv {
namespace {

constexpr int busy_timeout_ms = 5000;

constexpr std::string_view wal_journal_pragma = "PRAGMA journal_mode = WAL;";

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

// Backups are often database dumps and local.db names them all and holds the
// protected token: a folder made for it is the user's alone (0700, see
// Env::make_private_folders; one that already exists keeps its mode), and so
// are the database and its -wal and -shm files (0600), whatever the umask.
// Creating the file before SQLite does (Env::create_private_file, which never
// opens an existing one: that would pull the POSIX locks from under the other
// connections of this process, and SQLite then fails with "locking protocol")
// gives it that mode from its first byte; SQLite makes its -wal and -shm files
// with the database file's mode.

// Narrows the database and its -wal and -shm files (a store made by an earlier
// version) to the private mode, by path, without opening them (see above).
void narrow_files(const Env& system, const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        system.make_file_private(path + suffix);
    }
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

std::expected<LocalDb, std::string> LocalDb::open(const std::string& path, const Env& system) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (auto made = system.make_private_folders(folder.string()); !made) {
        return std::unexpected("Invalid path: Cannot create DB directory: " + made.error());
    }
    const bool plain_file = !path.empty() && !path.starts_with("file:") && path != ":memory:";
    if (plain_file) {
        // Best effort: a file that cannot be made here is left for SQLite's own open to report.
        static_cast<void>(system.create_private_file(path));
        narrow_files(system, path);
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
    // A store of a newer version is left exactly as it is, its journal mode too.
    const auto version = schema_version(raw);
    if (!version) {
        return std::unexpected(version.error());
    }
    if (*version > latest_schema_version()) {
        return std::unexpected(std::string(newer_store_text));
    }
    if (auto wal = enter_wal_journal(raw); !wal) {
        return std::unexpected(std::move(wal.error()));
    }
    if (plain_file) {
        narrow_files(system, path);  // the -wal and -shm files exist from here on
    }
    // In WAL mode, NORMAL keeps the file consistent after a crash or power loss and
    // only lets the last commits roll back; FULL would add a disk flush to every
    // commit, and a sync run commits once per group of downloaded files (and
    // once for each log and configuration write). A lost record only means that
    // version is downloaded again.
    //
    // recursive_triggers: INSERT OR REPLACE removes the row it replaces without
    // firing its delete triggers unless this is on, and the totals of
    // synced_files follow every removal through such a trigger.
    //
    // temp_store: each INSERT OR REPLACE of a group's transaction keeps a
    // statement journal of the pages it changes (its triggers change the
    // totals and the search index too), a little over the 64 KiB SQLite keeps
    // in memory; on disk each became a temporary file written page by page.
    // In memory, 10,000 small downloads took a third less CPU. Nothing here
    // sorts or builds temporary tables large enough for memory to matter.
    //
    // foreign_keys: no table declares a foreign key yet; a later one that does
    // is enforced from the start.
    if (auto tuned = execute_batch(raw,
                                   "PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL; "
                                   "PRAGMA recursive_triggers = ON; PRAGMA temp_store = MEMORY;");
        !tuned) {
        return std::unexpected(std::move(tuned.error()));
    }
    if (*version < latest_schema_version()) {
        if (auto migrated = migrate_schema(raw, migration_steps()); !migrated) {
            return std::unexpected(std::move(migrated.error()));
        }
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
