#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace zv {

// One prepared SQLite statement, finalised when the object goes. Internal to
// the store: the record and configuration functions prepare, run and drop one
// of these per call, so nothing is cached between uses.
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
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

    [[nodiscard]] std::string type_mismatch(int index, std::string_view wanted) const;
    [[nodiscard]] std::string error_text() const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

// Prepares `sql` and binds `params` to ?1, ?2, ... in order (integers as
// integers, texts as text). Failure texts: SQLite's message.
template <typename... Params>
[[nodiscard]] std::expected<Statement, std::string> prepare_bound(sqlite3* db, std::string_view sql,
                                                                  const Params&... params) {
    auto statement = Statement::prepare(db, sql);
    if (!statement) {
        return statement;
    }
    int index = 0;
    std::expected<void, std::string> bound;
    // Stops at the first failing bind: && does not evaluate what follows it.
    (void)((bound = statement->bind(++index, params), bound.has_value()) && ...);
    if (!bound) {
        return std::unexpected(std::move(bound.error()));
    }
    return statement;
}

// Prepares `sql`, binds `params` as prepare_bound does and runs it to
// completion, ignoring any rows. Failure texts: SQLite's message.
template <typename... Params>
[[nodiscard]] std::expected<void, std::string> execute(sqlite3* db, std::string_view sql,
                                                       const Params&... params) {
    auto statement = prepare_bound(db, sql, params...);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    return statement->run();
}

}  // namespace zv
