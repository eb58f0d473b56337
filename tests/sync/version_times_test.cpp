// The creation time of each version, kept with its row.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "store/statement.h"
#include "sync/sync_world.h"

namespace zv {
namespace {

using sync_test::make_server;
using sync_test::make_version;
using sync_test::SyncWorld;

std::map<std::int64_t, std::optional<std::string>> created_at_by_version(const SyncWorld& world) {
    const LocalDb db = world.db();
    std::map<std::int64_t, std::optional<std::string>> times;
    auto rows = Statement::prepare(db.handle(), "SELECT version_id, created_at FROM synced_files");
    EXPECT_TRUE(rows.has_value());
    while (rows && rows->step().value_or(false)) {
        times[rows->integer(0).value_or(-1)] = rows->optional_text(1).value_or("(unreadable)");
    }
    return times;
}

// The server's text is kept as it was listed, whatever it holds: reading it
// is for the rules that act on age, and an odd one must not cost a download.
TEST(VersionTimes, EachDownloadKeepsTheTimeItWasListedWith) {
    SyncWorld world;
    world.start_server(devserver::DataSet{
        .servers = {make_server(1, "web")},
        .versions = {make_version(11, 1, "shop", "a.sql", 10, "2024-05-01T10:00:00Z"),
                     make_version(12, 1, "shop", "b.sql", 10, "2024-05-02 08:00:00+02:00"),
                     make_version(13, 1, "shop", "c.sql", 10, "yesterday"),
                     make_version(14, 1, "shop", "d.sql", 10, "")},
    });
    ASSERT_EQ(world.run().errors, 0);
    EXPECT_EQ(created_at_by_version(world), (std::map<std::int64_t, std::optional<std::string>>{
                                                {11, "2024-05-01T10:00:00Z"},
                                                {12, "2024-05-02 08:00:00+02:00"},
                                                {13, "yesterday"},
                                                {14, ""},
                                            }));
}

}  // namespace
}  // namespace zv
