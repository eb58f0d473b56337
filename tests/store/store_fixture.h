#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/local_db.h"
#include "support/scoped_data_folders.h"

struct sqlite3;

namespace zv::testing {

// Every column of every row of `sql`, as text ("NULL" for NULL), read straight
// through SQLite so tests see what another tool would see.
[[nodiscard]] std::vector<std::vector<std::string>> query(sqlite3* db, std::string_view sql);

// The whole content of a file ("" when it cannot be read).
[[nodiscard]] std::string file_bytes(const std::filesystem::path& path);

// Runs `sql` (one or more statements) and fails the test when it fails.
void exec(sqlite3* db, std::string_view sql);

// A test with its own data folders and an open local.db at the agent's place.
class StoreTest : public ::testing::Test {
  protected:
    StoreTest();

    [[nodiscard]] LocalDb& db() { return *db_; }
    [[nodiscard]] std::vector<std::vector<std::string>> query(std::string_view sql) {
        return testing::query(db_->handle(), sql);
    }
    void exec(std::string_view sql) { testing::exec(db_->handle(), sql); }

    ScopedDataFolders folders_;
    std::optional<LocalDb> db_;
};

}  // namespace zv::testing
