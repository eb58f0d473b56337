/*
 * Backs the store tests with helpers that go straight to SQLite or the disk, and opens the
 * database a StoreTest works on. SQL failures in query and exec are added to the running test
 * without stopping it.
 */
#include "store_fixture.h"

#include <sqlite3.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zv::testing {

std::vector<std::vector<std::string>> query(sqlite3* db, std::string_view sql) {
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
        SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
        return rows;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            const auto* text = sqlite3_column_text(stmt, i);
            // SQLite gives a null pointer for a NULL column, and a string can't be built from
            // that.
            row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return rows;
}

std::string file_bytes(const std::filesystem::path& path) {
    const std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
}

void exec(sqlite3* db, std::string_view sql) {
    char* error = nullptr;
    // sqlite3_exec reads up to a terminating zero, which a string_view need not have, hence the
    // copy.
    if (sqlite3_exec(db, std::string(sql).c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        ADD_FAILURE() << (error != nullptr ? error : "?") << " in " << sql;
    }
    sqlite3_free(error);
}

StoreTest::StoreTest() {
    // folders_ is declared before db_, so the data folders are in place when open_db looks up its
    // path, and the database closes before they go.
    auto opened = open_db();
    if (!opened) {
        throw std::runtime_error(opened.error());
    }
    db_.emplace(std::move(*opened));
}

}  // namespace zv::testing
