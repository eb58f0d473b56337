#include "store/transaction.h"

#include "store/statement.h"

namespace zv {
namespace {

// Rolls the open transaction back unless it was committed, also when `work`
// throws, so a connection is never left inside a transaction.
class RollbackGuard {
  public:
    explicit RollbackGuard(sqlite3* db) : db_(db) {}
    RollbackGuard(const RollbackGuard&) = delete;
    RollbackGuard& operator=(const RollbackGuard&) = delete;
    ~RollbackGuard() {
        if (!committed_) {
            // Nothing useful can be done with a failing rollback here; SQLite
            // ends the transaction itself when the connection closes.
            (void)execute(db_, "ROLLBACK");
        }
    }
    void committed() { committed_ = true; }

  private:
    sqlite3* db_;
    bool committed_ = false;
};

}  // namespace

std::expected<void, std::string> in_transaction(
    LocalDb& db, const std::function<std::expected<void, std::string>()>& work) {
    return in_transaction(db.handle(), work);
}

std::expected<void, std::string> in_transaction(
    sqlite3* db, const std::function<std::expected<void, std::string>()>& work) {
    // IMMEDIATE takes the write lock at once, so the work cannot fail half-way
    // because another connection started writing first.
    if (auto begun = execute(db, "BEGIN IMMEDIATE"); !begun) {
        return begun;
    }
    RollbackGuard guard(db);
    if (auto done = work(); !done) {
        return done;
    }
    if (auto committed = execute(db, "COMMIT"); !committed) {
        return committed;
    }
    guard.committed();
    return {};
}

}  // namespace zv
