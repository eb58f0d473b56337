/*
 * Checks that in_transaction keeps the writes of a callback that succeeds and undoes those of one
 * that returns an error or throws. It also checks that the connection can start a new transaction
 * afterwards, and that a failing BEGIN reaches the caller as an error.
 */
#include "store/transaction.h"

#include <gtest/gtest.h>

#include "store/config.h"
#include "store_fixture.h"

namespace zv {
namespace {

using Rows = std::vector<std::vector<std::string>>;

class TransactionTest : public testing::StoreTest {};

TEST_F(TransactionTest, CommitsAllOrRollsBackAll) {
    const auto committed = in_transaction(db(), [&]() -> std::expected<void, std::string> {
        if (auto set = set_config(db(), config_key::username, "ann"); !set) {
            return set;
        }
        return set_config(db(), config_key::sync_path, "/s");
    });
    ASSERT_TRUE(committed.has_value()) << committed.error();

    // Writes "bob" before failing, so there is a change to undo; the rows must still show "ann"
    // from the committed transaction.
    const auto failed = in_transaction(db(), [&]() -> std::expected<void, std::string> {
        if (auto set = set_config(db(), config_key::username, "bob"); !set) {
            return set;
        }
        return std::unexpected(std::string("stop here"));
    });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "stop here");
    EXPECT_EQ(query("SELECT key, value FROM sync_config ORDER BY key"),
              (Rows{{"sync_path", "/s"}, {"username", "ann"}}));

    // The connection is not left inside a transaction, not even after a throw.
    EXPECT_THROW((void)in_transaction(db(),
                                      [&]() -> std::expected<void, std::string> {
                                          (void)set_config(db(), config_key::username, "eve");
                                          throw std::runtime_error("thrown");
                                      }),
                 std::runtime_error);
    EXPECT_EQ(get_config(db(), config_key::username), "ann");
    // Had the throw left a transaction open, this BEGIN would fail the way the nested one does in
    // the next test.
    EXPECT_TRUE(in_transaction(db(), [] { return std::expected<void, std::string>(); }));
}

TEST_F(TransactionTest, BeginFailureIsReported) {
    // Opened by hand so that in_transaction's own BEGIN is refused by SQLite.
    exec("BEGIN");
    const auto nested = in_transaction(db(), [] { return std::expected<void, std::string>(); });
    ASSERT_FALSE(nested.has_value());
    EXPECT_EQ(nested.error(), "cannot start a transaction within a transaction");
    // Also shows that the refused call left the outer transaction alone: with none open, ROLLBACK
    // is an SQL error and exec would fail the test.
    exec("ROLLBACK");
}

}  // namespace
}  // namespace zv
