// Signing in to another central server: its versions carry ids the old server
// also used, and neither those rows nor the old since point may hide them;
// nothing of the old server's is lost.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "command_harness.h"
#include "devserver/dev_server.h"

namespace zv::testing {
namespace {

namespace fs = std::filesystem;

// A server named `server_name` holding `count` versions, ids 1 to count,
// created long before any since point the agent could hold.
std::unique_ptr<devserver::DevServer> start_server(const std::string& server_name, int count) {
    devserver::Config config;
    devserver::ServerRecord server;
    server.id = 1;
    server.name = server_name;
    config.data.servers.push_back(server);
    for (int id = 1; id <= count; ++id) {
        devserver::VersionRecord version;
        version.version_id = static_cast<std::uint64_t>(id);
        version.backup_id = 1;
        version.server_id = 1;
        version.app_name = "app";
        version.file_name = "v" + std::to_string(id) + ".sql";
        version.file_size = 100 + static_cast<std::uint64_t>(id);
        version.created_at = "2020-01-01T10:00:00Z";
        config.data.versions.push_back(version);
    }
    auto started = devserver::DevServer::start(config);
    if (!started) {
        ADD_FAILURE() << started.error();
        std::abort();
    }
    return std::move(*started);
}

bool sends_since(const devserver::DevServer& server) {
    for (const auto& request : requests_to(server, "backups")) {
        if (request.query.find("since=") != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(ServerSwitch, NewServersVersionsWithTheSameIdsAreDownloadedAndNothingIsLost) {
    CommandHarness harness;
    const auto old_server = start_server("old-db", 2);
    const auto new_server = start_server("new-db", 3);
    const std::string folder = (harness.home().root() / "sync").string();

    harness.sign_in(*old_server, folder);
    EXPECT_EQ(harness.ok("trigger_sync")["files_downloaded"], 2);
    EXPECT_FALSE(harness.ok("get_app_config")["last_sync_time"].is_null());

    // The same server again, written with a trailing "/": the since point stays.
    ASSERT_TRUE(harness
                    .dispatch_json("save_app_config", {{"serverUrl", old_server->base_url() + "/"},
                                                       {"username", "demo"},
                                                       {"password", "demo-password"},
                                                       {"syncPath", folder},
                                                       {"intervalMinutes", 15}})
                    .answer->has_value());
    EXPECT_FALSE(harness.ok("get_app_config")["last_sync_time"].is_null());

    harness.sign_in(*new_server, folder);
    EXPECT_TRUE(harness.ok("get_app_config")["last_sync_time"].is_null())
        << "the old server's since point was dropped";
    const auto switched = harness.ok("trigger_sync");
    EXPECT_EQ(switched["files_downloaded"], 3) << switched.dump();
    EXPECT_EQ(switched["errors"], 0);
    EXPECT_FALSE(sends_since(*new_server));

    // Both servers' rows and files are there.
    const auto files = harness.ok("get_synced_files", R"({"limit": 50, "offset": 0})");
    EXPECT_EQ(files.size(), 5u);
    for (const char* path : {"old-db/app/2020-01-01/v1.sql", "old-db/app/2020-01-01/v2.sql",
                             "new-db/app/2020-01-01/v1.sql", "new-db/app/2020-01-01/v2.sql",
                             "new-db/app/2020-01-01/v3.sql"}) {
        EXPECT_TRUE(fs::is_regular_file(fs::path(folder) / path)) << path;
    }

    // Back to the old server: what it gave is still recorded as its own.
    harness.sign_in(*old_server, folder);
    const auto back = harness.ok("trigger_sync");
    EXPECT_EQ(back["files_downloaded"], 0) << back.dump();
    EXPECT_EQ(old_server->downloads_served(1), 1u);
    EXPECT_EQ(old_server->downloads_served(2), 1u);
}

}  // namespace
}  // namespace zv::testing
