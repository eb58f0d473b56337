/*
 * Wraps SQLite's prepared statements in objects that own them, and reports failures as texts
 * instead of result codes. A statement is prepared directly or borrowed from a cache, has its
 * parameters bound, is stepped row by row and has its columns read while the row is current. The
 * slot pointer decides what happens at the end: without one the handle is finalised, with one it
 * goes back to the cache. The batch runner and the one-integer query are built on these same
 * steps.
 */
#include "store/statement.h"

#include <sqlite3.h>

#include <utility>

namespace zv {

namespace {

std::string_view storage_type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "integer";
        case SQLITE_FLOAT:
            return "real";
        case SQLITE_TEXT:
            return "text";
        case SQLITE_BLOB:
            return "blob";
        default:
            return "null";
    }
}

}  // namespace

std::expected<std::optional<Statement>, std::string> Statement::prepare_next(
    sqlite3* db, std::string_view& sql) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, &tail) !=
        SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::unexpected(std::string(sqlite3_errmsg(db)));
    }
    // Done before the null check, so that trailing whitespace and comments are consumed too. From
    // "A; B" the first call leaves " B" and the second leaves nothing.
    sql.remove_prefix(static_cast<std::size_t>(tail - sql.data()));
    if (stmt == nullptr) {
        return std::nullopt;
    }
    return std::optional<Statement>(Statement(db, stmt));
}

std::expected<Statement, std::string> Statement::prepare(sqlite3* db, std::string_view sql) {
    // Advances this function's own copy of `sql`, so the caller's view stays put and text after
    // the first statement is ignored.
    auto statement = prepare_next(db, sql);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    std::optional<Statement>& first = *statement;
    if (!first) {
        return std::unexpected(std::string("empty statement"));
    }
    return std::move(*first);
}

// The source is left with null pointers, so its destructor finalises nothing and hands no slot
// back. Otherwise one handle would be released twice.
Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      slot_(std::exchange(other.slot_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // The statement held so far must be finalised or handed back before its pointers are
        // overwritten, or it would leak or leave its slot marked as borrowed for good.
        release();
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
        slot_ = std::exchange(other.slot_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    release();
}

void Statement::release() noexcept {
    // Also the path of a moved-from object: finalising a null handle does nothing.
    if (slot_ == nullptr) {
        sqlite3_finalize(stmt_);
    } else if (stmt_ != nullptr) {
        // Back to the cache, ready for the next borrower.
        sqlite3_reset(stmt_);
        // A reset alone keeps the bound values, so the next borrower would start with the previous
        // one's parameters.
        sqlite3_clear_bindings(stmt_);
        slot_->borrowed = false;
    }
    stmt_ = nullptr;
    slot_ = nullptr;
}

StatementCache::~StatementCache() {
    // Finalises the handles whether or not they are marked as borrowed. A statement still out
    // would later reset a finalised handle and write to a slot that is gone, so borrowers must end
    // before the cache does.
    for (auto& [sql, slot] : slots_) {
        sqlite3_finalize(slot.stmt);
    }
}

std::expected<Statement, std::string> StatementCache::borrow(std::string_view sql) {
    auto found = slots_.find(sql);
    if (found == slots_.end()) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                               SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt);
            return std::unexpected(std::string(sqlite3_errmsg(db_)));
        }
        if (stmt == nullptr) {
            return std::unexpected(std::string("empty statement"));
        }
        // Reached only with a usable handle, so SQL that failed to prepare gets no slot and is
        // prepared afresh on the next call.
        found = slots_.emplace(std::string(sql), Statement::Slot{stmt, false}).first;
    }
    Statement::Slot& slot = found->second;
    // Two users of one handle would reset each other's rows and overwrite each other's parameters.
    // A nested use of the same SQL therefore gets a statement without a slot, which leaves the
    // cached one untouched when it ends.
    if (slot.borrowed) {
        return Statement::prepare(db_, sql);
    }
    slot.borrowed = true;
    return Statement(db_, slot.stmt, &slot);
}

std::string Statement::error_text() const {
    return sqlite3_errmsg(db_);
}

std::expected<void, std::string> Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) {
        return std::unexpected(error_text());
    }
    return {};
}

std::expected<void, std::string> Statement::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT: SQLite takes its own copy, so the caller's text may go.
    // A null data pointer would bind NULL, so an empty text is bound from "".
    const char* data = value.empty() ? "" : value.data();
    if (sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
        SQLITE_OK) {
        return std::unexpected(error_text());
    }
    return {};
}

std::expected<bool, std::string> Statement::step() {
    const int result = sqlite3_step(stmt_);
    if (result == SQLITE_ROW) {
        return true;
    }
    if (result == SQLITE_DONE) {
        return false;
    }
    // Every other result ends up here, a busy or locked database included; nothing is retried at
    // this level.
    return std::unexpected(error_text());
}

std::expected<void, std::string> Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) {
            return std::unexpected(std::move(row.error()));
        }
        if (!*row) {
            return {};
        }
    }
}

std::string Statement::type_mismatch(int index, std::string_view wanted) const {
    const char* name = sqlite3_column_name(stmt_, index);
    std::string text = "Invalid column type ";
    text += storage_type_name(sqlite3_column_type(stmt_, index));
    text += " at index ";
    text += std::to_string(index);
    text += ", name: ";
    text += name != nullptr ? name : "?";
    text += ": expected ";
    text += wanted;
    return text;
}

std::expected<std::int64_t, std::string> Statement::integer(int index) const {
    // Checked before reading because SQLite's column functions convert silently: the text "abc"
    // would read as 0.
    if (sqlite3_column_type(stmt_, index) != SQLITE_INTEGER) {
        return std::unexpected(type_mismatch(index, "integer"));
    }
    return sqlite3_column_int64(stmt_, index);
}

std::expected<std::string, std::string> Statement::text(int index) const {
    if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT) {
        return std::unexpected(type_mismatch(index, "text"));
    }
    const auto* data = sqlite3_column_text(stmt_, index);
    // The size is asked for after the text, since fetching the text may convert the value and
    // change its byte count. Using the size also keeps text after an embedded NUL.
    const int size = sqlite3_column_bytes(stmt_, index);
    if (data == nullptr) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
}

std::expected<std::optional<std::string>, std::string> Statement::optional_text(int index) const {
    if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) {
        return std::nullopt;
    }
    auto value = text(index);
    if (!value) {
        // The message is built again, so that it names null as accepted too.
        return std::unexpected(type_mismatch(index, "text or null"));
    }
    return std::optional<std::string>(std::move(*value));
}

std::expected<std::optional<std::int64_t>, std::string> first_integer(
    std::expected<Statement, std::string> statement) {
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    const auto row = statement->step();
    if (!row) {
        return std::unexpected(row.error());
    }
    if (!*row) {
        return std::nullopt;
    }
    // Only the first row is looked at. A query such as max() over an empty table does give a row,
    // holding NULL, so it fails here as a type mismatch and does not read as nullopt. The
    // statement is finalised or handed back on return.
    return statement->integer(0);
}

std::expected<void, std::string> execute_batch(sqlite3* db, std::string_view batch) {
    for (;;) {
        // Moves `batch` forward by one statement each time round, which is what ends the loop:
        // once nothing but whitespace and comments is left, no statement comes back. An empty
        // batch succeeds at once.
        auto statement = Statement::prepare_next(db, batch);
        if (!statement) {
            return std::unexpected(std::move(statement.error()));
        }
        std::optional<Statement>& next = *statement;
        if (!next) {
            return {};
        }
        if (auto ran = next->run(); !ran) {
            return ran;
        }
    }
}

}  // namespace zv
