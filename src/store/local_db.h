#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/env.h"
#include "platform/known_folders.h"
#include "platform/token_protection.h"

struct sqlite3;

namespace zv {

class StatementCache;

// One open connection to local.db, its schema at the latest version.
//
// Owns the SQLite handle; destroying (or moving from) it closes the connection.
// Opened for one piece of work and used by one thread at a time: it is never
// shared between tasks. Move-only.
class LocalDb {
  public:
    // Opens (creating when missing) the database at `path`, with the WAL
    // journal, a 5 s busy timeout and this program's per-connection settings,
    // and brings its schema to the latest version (store/migrations.h): a new
    // file gets the whole schema, a store of an earlier version the steps it
    // lacks, once; a store at the latest version is only asked its version.
    // Missing parent folders are created first; the folders and the database's
    // files are made and narrowed through `system`.
    // Failure texts: "Invalid path: Cannot create DB directory: " + the system's
    // description (e.g. "Not a directory"); a file SQLite cannot open gives its
    // message + ": " + path (e.g. "unable to open database file: /x/local.db");
    // a store of a newer version than this program knows, left untouched:
    // newer_store_text ("This local database was written by a newer version of
    // Zorvane Backup Manager"); otherwise SQLite's error text for the failed
    // call (e.g. "file is not a database"), after which the connection is
    // closed again (a failed migration step is rolled back).
    [[nodiscard]] static std::expected<LocalDb, std::string> open(const std::string& path,
                                                                  const Env& system = system_env());

    LocalDb(LocalDb&& other) noexcept;
    LocalDb& operator=(LocalDb&& other) noexcept;
    LocalDb(const LocalDb&) = delete;
    LocalDb& operator=(const LocalDb&) = delete;
    ~LocalDb();

    // The raw connection, for the store's own statement helpers. Never null on
    // a live object; owned by this object.
    [[nodiscard]] sqlite3* handle() const { return handle_; }

    // The statements this connection keeps prepared (see StatementCache).
    [[nodiscard]] StatementCache& statements() const { return *statements_; }

    // Protects the desktop token stored in this database; its key file lies
    // beside the database file (token.key in the same folder).
    [[nodiscard]] const TokenProtector& token_protector() const { return *protector_; }

    // The path this connection was opened with.
    [[nodiscard]] const std::string& path() const { return path_; }

  private:
    LocalDb(sqlite3* handle, std::string path, std::unique_ptr<TokenProtector> protector);
    void close() noexcept;

    sqlite3* handle_ = nullptr;
    std::unique_ptr<StatementCache> statements_;  // finalised before handle_ closes
    std::string path_;
    std::unique_ptr<TokenProtector> protector_;
};

// The commands' way in: LocalDb::open on db_path(folders); a failure becomes
// "DB error: " + the store error's text.
[[nodiscard]] std::expected<LocalDb, std::string> open_db(
    const KnownFolders& folders = system_known_folders());

}  // namespace zv
