#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

struct sqlite3;

namespace zv {

// The versions of local.db's schema. The file keeps its version in
// "PRAGMA user_version": 0 for a new file and for a store made before versions
// existed, then the number of migration steps applied. A store is brought to
// the latest version once, by the first connection that opens it, one step at
// a time; an open of a store at the latest version reads user_version and
// nothing else of the schema.
//
// Each step runs in one write transaction (BEGIN IMMEDIATE) that also sets
// user_version, after reading user_version again inside it: of two connections
// (or processes) that open an old store at once, one applies the step and the
// other finds it done. A step that fails, or a process killed in the middle of
// one, leaves the store at the version before it with every row, and the next
// open tries again. A brand-new file (version 0 and no table at all) gets the
// newest schema (store/schema.h) in one step of its own, straight at the
// latest version.
//
// Adding a step (a new column of synced_files, say):
// 1. Change the newest schema: the column list (store/synced_files_table.h),
//    or store/schema.cpp for the other tables.
// 2. Append a step to the list in migrations.cpp whose SQL brings a store of
//    the previous version to exactly that (for a new column, "ALTER TABLE
//    synced_files ADD COLUMN ..." with the same definition, which puts it at
//    the end where the column list has it). Write its SQL out literally in
//    the step: a step is history and never changes once shipped, whatever the
//    newest schema becomes later.
// 3. The store's migration tests open a store of every earlier version and
//    compare its schema with a new store's: add the previous version's shape
//    to their table.
// Nothing else changes: the latest version is the length of the list.
//
// Per-connection settings (the journal mode, the busy timeout, foreign keys,
// recursive triggers, ...) are not migrations: LocalDb::open sets them on
// every connection.

// One step, from version `index` (its place in the list) to index + 1. Runs
// inside the runner's transaction and must not open or end one itself; it
// does not set user_version either (the runner does). Failure texts: its own,
// SQLite's error text for the steps of migration_steps().
struct MigrationStep {
    std::string_view change;  // what the step does, in a few words
    std::function<std::expected<void, std::string>(sqlite3*)> apply;
};

// Every step this program knows, oldest first. Immutable; the same list for
// the whole run of the program.
[[nodiscard]] std::span<const MigrationStep> migration_steps();

// The version a store has after every step: migration_steps().size().
[[nodiscard]] std::int64_t latest_schema_version();

// The failure of opening a store whose version is above the latest one: made
// by a newer version of this program, whose schema this one does not know. It
// is neither changed nor used.
inline constexpr std::string_view newer_store_text =
    "This local database was written by a newer version of Zorvane Backup Manager";

// The store's version ("PRAGMA user_version"). Failure texts: SQLite's error
// text (e.g. "file is not a database").
[[nodiscard]] std::expected<std::int64_t, std::string> schema_version(sqlite3* db);

// Brings the store on `db` to version steps.size() with `steps` (LocalDb::open
// gives migration_steps(); a test may give a copy of it with hooks of its own):
// a new file gets the newest schema, an older store each missing step in turn,
// each in its own write transaction, waiting for the write lock as the
// connection's busy timeout says. A store already at that version is left as
// it is (one read of user_version).
// REQUIRES: no transaction open on `db`; the journal mode already set (it
// cannot change inside a transaction).
// Failure texts: newer_store_text for a store above steps.size() (nothing is
// written); otherwise SQLite's error text or the failing step's text, with that
// step rolled back (the steps before it stay applied).
[[nodiscard]] std::expected<void, std::string> migrate_schema(sqlite3* db,
                                                              std::span<const MigrationStep> steps);

}  // namespace zv
