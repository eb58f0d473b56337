/*
 * Holds the ordered list of migration steps and brings a store up to its end. The version is
 * SQLite's user_version and counts the steps a store has behind it, so it is also the index of the
 * next one. migrate_schema calls next_version until the version reaches the list's size; a call
 * that applies a step writes the new number in the same transaction. A file that holds no objects
 * skips the steps and takes the newest schema at once.
 */
#include "store/migrations.h"

#include <array>
#include <utility>

#include "store/migration_archive_check.h"
#include "store/migration_created_at.h"
#include "store/migration_failed_files.h"
#include "store/migration_failure_causes.h"
#include "store/migration_removal_counts.h"
#include "store/migration_unversioned.h"
#include "store/migration_version_times.h"
#include "store/schema.h"
#include "store/statement.h"
#include "store/transaction.h"

namespace zv {

// The entry at index n takes version n to n + 1. The array is static, so the returned span stays
// valid after the call.
std::span<const MigrationStep> migration_steps() {
    // Append new steps at the end; never change or reorder a shipped one.
    static const std::array steps{
        MigrationStep{"adopt a store made before versions, in any of its shapes",
                      migrate_unversioned_store},
        MigrationStep{"keep each version's creation time with its row", add_created_at},
        MigrationStep{"keep each failure line's kind and structure beside it",
                      migrate_failure_causes},
        MigrationStep{"keep every version a run could not sync with where it belongs",
                      add_failed_files},
        MigrationStep{"keep whether each file's container could be read through",
                      add_archive_check},
        MigrationStep{"keep each version's time as a number, indexed per feed", add_version_times},
        MigrationStep{"count each run's removals of old versions beside its downloads",
                      add_removal_counts},
    };
    return steps;
}

// The seven steps make 7 the latest version; appending one raises it by itself.
std::int64_t latest_schema_version() {
    return static_cast<std::int64_t>(migration_steps().size());
}

std::expected<std::int64_t, std::string> schema_version(sqlite3* db) {
    auto version = first_integer(Statement::prepare(db, "PRAGMA user_version"));
    if (!version) {
        return std::unexpected(std::move(version.error()));
    }
    return version->value_or(0);
}

namespace {

std::expected<void, std::string> set_schema_version(sqlite3* db, std::int64_t version) {
    // A pragma takes no parameters: the number is written into the statement.
    return execute_batch(db, "PRAGMA user_version = " + std::to_string(version) + ";");
}

// A file with no table, index or trigger at all: a new one.
std::expected<bool, std::string> holds_nothing(sqlite3* db) {
    auto objects = first_integer(Statement::prepare(db, "SELECT COUNT(*) FROM sqlite_master"));
    if (!objects) {
        return std::unexpected(std::move(objects.error()));
    }
    return objects->value_or(0) == 0;
}

// Applies what the store's version, read again under the write lock, still
// lacks: the newest schema for a new file, else the next step. Gives the
// version the store has after it.
std::expected<std::int64_t, std::string> next_version(sqlite3* db,
                                                      std::span<const MigrationStep> steps) {
    const auto latest = static_cast<std::int64_t>(steps.size());
    std::int64_t reached = 0;
    auto applied = in_transaction(db, [&]() -> std::expected<void, std::string> {
        const auto version = schema_version(db);
        if (!version) {
            return std::unexpected(version.error());
        }
        reached = *version;
        if (reached > latest) {
            return std::unexpected(std::string(newer_store_text));
        }
        if (reached == latest) {
            return {};  // another connection got here first
        }
        std::expected<bool, std::string> empty = false;
        // A store made before versions also reads 0, so only there must a new file be told from
        // one that needs the first step.
        if (reached == 0) {
            empty = holds_nothing(db);
        }
        if (!empty) {
            return std::unexpected(empty.error());
        }
        // A store at version 3 runs steps[3], add_failed_files, and comes out at 4; an empty file
        // goes from 0 to the latest in one go.
        auto made = *empty ? execute_batch(db, newest_schema_batch())
                           : steps[static_cast<std::size_t>(reached)].apply(db);
        if (!made) {
            return made;
        }
        reached = *empty ? latest : reached + 1;
        // user_version lives in the database file and follows the transaction, so the number and
        // the step's changes are committed together.
        return set_schema_version(db, reached);
    });
    if (!applied) {
        return std::unexpected(std::move(applied.error()));
    }
    return reached;
}

}  // namespace

std::expected<void, std::string> migrate_schema(sqlite3* db, std::span<const MigrationStep> steps) {
    const auto latest = static_cast<std::int64_t>(steps.size());
    auto version = schema_version(db);
    if (!version) {
        return std::unexpected(std::move(version.error()));
    }
    if (*version > latest) {
        return std::unexpected(std::string(newer_store_text));
    }
    // Each round is a transaction of its own: a store at 5 whose second round fails has already
    // reached 6 and goes on from there at the next call. A store that is up to date skips the loop
    // and opens no transaction.
    while (*version < latest) {
        version = next_version(db, steps);
        if (!version) {
            return std::unexpected(std::move(version.error()));
        }
    }
    return {};
}

}  // namespace zv
