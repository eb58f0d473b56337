#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace zv {

class StatementCache;

// One prepared SQLite statement, finalised when the object goes, or, when it
// was borrowed from a StatementCache, reset and handed back. Internal to the
// store.
//
// Every failure text is SQLite's message for the connection (sqlite3_errmsg),
// except the column readers' type mismatches, which name the column.
// Used by one thread at a time, like the connection it belongs to. Move-only;
// the connection must outlive the statement.
class Statement {
  public:
    // Prepares the first statement of `sql`. Failure texts: SQLite's message,
    // or "empty statement" when `sql` holds only whitespace and comments.
    [[nodiscard]] static std::expected<Statement, std::string> prepare(sqlite3* db,
                                                                       std::string_view sql);

    // Prepares the first statement of `sql` and moves `sql` past it, for running
    // a batch one statement at a time; nullopt when only whitespace and comments
    // are left. Failure texts: SQLite's message.
    [[nodiscard]] static std::expected<std::optional<Statement>, std::string> prepare_next(
        sqlite3* db, std::string_view& sql);

    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Binds parameter ?`index` (1-based). Failure texts: SQLite's message.
    [[nodiscard]] std::expected<void, std::string> bind(int index, std::int64_t value);
    [[nodiscard]] std::expected<void, std::string> bind(int index, std::string_view value);

    // Runs to the next row: true when a row is ready, false when done.
    // Failure texts: SQLite's message.
    [[nodiscard]] std::expected<bool, std::string> step();

    // Steps to completion, ignoring any rows. Failure texts: SQLite's message.
    [[nodiscard]] std::expected<void, std::string> run();

    // Readers of column `index` (0-based) of the current row. A value of another
    // storage type (a NULL included, except for optional_text) fails with
    // "Invalid column type {found} at index {index}, name: {name}: expected {wanted}".
    [[nodiscard]] std::expected<std::int64_t, std::string> integer(int index) const;
    [[nodiscard]] std::expected<std::string, std::string> text(int index) const;
    [[nodiscard]] std::expected<std::optional<std::string>, std::string> optional_text(
        int index) const;

  private:
    friend class StatementCache;
    struct Slot {
        sqlite3_stmt* stmt = nullptr;
        bool borrowed = false;
    };

    Statement(sqlite3* db, sqlite3_stmt* stmt, Slot* slot = nullptr)
        : db_(db), stmt_(stmt), slot_(slot) {}
    void release() noexcept;

    [[nodiscard]] std::string type_mismatch(int index, std::string_view wanted) const;
    [[nodiscard]] std::string error_text() const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    Slot* slot_ = nullptr;  // set when borrowed from a cache
};

// The statements one connection keeps prepared for the calls it repeats many
// times in a row (a sync run's per-version checks and inserts): preparing the
// same SQL again for every call costs more than running it. A borrowed
// statement comes back reset, with its parameters cleared. Owned by the
// connection (LocalDb), which finalises them all before it closes; used by
// the connection's one thread at a time. Not copyable or movable (borrowed
// statements point into it).
class StatementCache {
  public:
    explicit StatementCache(sqlite3* db) : db_(db) {}
    ~StatementCache();
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // The kept statement for `sql` (prepared on first use), or, while that one
    // is still borrowed, a statement of its own that is finalised as usual.
    // Failure texts: SQLite's message, or "empty statement".
    [[nodiscard]] std::expected<Statement, std::string> borrow(std::string_view sql);

  private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };

    sqlite3* db_;
    // Node-based: the slots stay where they are while the map grows.
    std::unordered_map<std::string, Statement::Slot, TextHash, std::equal_to<>> slots_;
};

// Runs a one-row query and gives the integer in the first column of its row:
// nullopt when it gives no row. Failure texts: SQLite's message (also the
// failure of preparing it, handed in as `statement`).
[[nodiscard]] std::expected<std::optional<std::int64_t>, std::string> first_integer(
    std::expected<Statement, std::string> statement);

// Runs every statement of `batch` in order, each prepared when its turn comes
// (so a statement may use what an earlier one made) and stepped to its end;
// rows are ignored. The first failure ends the batch: the statements before
// it stay done. Failure texts: SQLite's message.
[[nodiscard]] std::expected<void, std::string> execute_batch(sqlite3* db, std::string_view batch);

// Prepares `sql` and binds `params` to ?1, ?2, ... in order (integers as
// integers, texts as text). Failure texts: SQLite's message.
template <typename... Params>
[[nodiscard]] std::expected<Statement, std::string> bind_all(
    std::expected<Statement, std::string> statement, const Params&... params) {
    if (!statement) {
        return statement;
    }
    // Not const: each parameter's bind increments it (the check judges the
    // instantiation without parameters).
    int index = 0;  // NOLINT(misc-const-correctness)
    std::expected<void, std::string> bound;
    // Stops at the first failing bind: && does not evaluate what follows it.
    (void)((bound = statement->bind(++index, params), bound.has_value()) && ...);
    if (!bound) {
        return std::unexpected(std::move(bound.error()));
    }
    return statement;
}

template <typename... Params>
[[nodiscard]] std::expected<Statement, std::string> prepare_bound(sqlite3* db, std::string_view sql,
                                                                  const Params&... params) {
    return bind_all(Statement::prepare(db, sql), params...);
}

// The same with the statement borrowed from `cache`.
template <typename... Params>
[[nodiscard]] std::expected<Statement, std::string> prepare_bound(StatementCache& cache,
                                                                  std::string_view sql,
                                                                  const Params&... params) {
    return bind_all(cache.borrow(sql), params...);
}

// Prepares `sql` (on a sqlite3*) or borrows it (from a StatementCache), binds
// `params` as prepare_bound does and runs it to completion, ignoring any rows.
// Failure texts: SQLite's message.
template <typename Connection, typename... Params>
[[nodiscard]] std::expected<void, std::string> execute(Connection&& db, std::string_view sql,
                                                       const Params&... params) {
    auto statement = prepare_bound(db, sql, params...);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    return statement->run();
}

}  // namespace zv
