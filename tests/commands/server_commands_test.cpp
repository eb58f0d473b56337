// fetch_stats, fetch_servers and trigger_sync against the reference server.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "command_harness.h"
#include "store/config.h"

namespace zv::testing {
namespace {

// Drives the commands that talk to the central server against a reference server started for each
// test. For the fetch commands the expected answer comes from a second ApiClient that sends the
// same token, which this helper reads back from the store after sign_in, so a command is held to
// what the client itself returns, errors included. The trigger_sync tests change the stored
// settings or the server's faults between runs and then compare the result with the log, the
// status and the requests the server saw. A missing token is returned here as an empty string.
std::string stored_token(const CommandHarness& harness) {
    auto db = harness.open_store();
    return get_config(db, config_key::desktop_token).value_or("");
}

// Walks through the setup one stored value at a time: no address, then an address without a token,
// then an empty token. The server is already running during the first two steps, so its empty
// request list proves that the commands gave up before sending anything.
TEST(FetchCommands, NotConfiguredThenNotAuthenticatedWithoutARequest) {
    CommandHarness harness;
    const auto server = start_dev_server();
    for (const char* name : {"fetch_stats", "fetch_servers"}) {
        EXPECT_EQ(harness.error(name), "Not configured") << name;
    }
    {
        // The inner scope closes this store handle before the command runs and opens the store for
        // itself.
        auto db = harness.open_store();
        ASSERT_TRUE(set_config(db, config_key::server_url, server->base_url()));
    }
    for (const char* name : {"fetch_stats", "fetch_servers"}) {
        EXPECT_EQ(harness.error(name), "Not authenticated") << name;
    }
    EXPECT_TRUE(server->requests().empty());

    // Only absence counts: a stored empty token is sent and refused by the server.
    {
        auto db = harness.open_store();
        ASSERT_TRUE(set_config(db, config_key::desktop_token, ""));
    }
    const std::string refused = harness.error("fetch_stats");
    EXPECT_EQ(refused, ApiClient::with_token(server->base_url(), "").get_stats().error());
    // One request came from the command and one from the direct client on the line above.
    EXPECT_EQ(requests_to(*server, "stats").size(), 2U);
}

TEST(FetchCommands, AnswerTheServerRecordsUnderTheirWireNames) {
    CommandHarness harness;
    const auto server = start_dev_server();
    harness.sign_in(*server, "/tmp/s");
    auto direct = ApiClient::with_token(server->base_url(), stored_token(harness));

    const auto stats = harness.ok("fetch_stats");
    EXPECT_EQ(keys_of(stats),
              (std::vector<std::string>{"total_servers", "online_agents", "total_backups",
                                        "total_size_bytes", "failed_uploads", "last_backup_time"}));
    EXPECT_EQ(stats["total_servers"], 3);
    // Comparing the dumped text checks the order of the keys as well as their values, because
    // ordered_json keeps insertion order.
    EXPECT_EQ(stats.dump(), to_json(direct.get_stats().value()).dump());

    const auto servers = harness.ok("fetch_servers");
    ASSERT_EQ(servers.size(), 3U);
    EXPECT_EQ(keys_of(servers[0]),
              (std::vector<std::string>{"id", "name", "hostname", "ip_address", "environment",
                                        "status", "agent_status", "last_heartbeat", "agent_version",
                                        "backup_count", "total_size_bytes"}));
    const auto listed = direct.get_servers().value();
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(servers[i].dump(), to_json(listed[i]).dump());
    }

    // With its data emptied the server still accepts the token, and the answer has to be an empty
    // list, not null.
    server->set_data({});
    EXPECT_EQ(harness.ok("fetch_servers"), nlohmann::ordered_json::array());
}

TEST(FetchCommands, ServerFailuresAreAnsweredWithTheClientsTextUnchanged) {
    CommandHarness harness;
    const auto server = start_dev_server();
    harness.sign_in(*server, "/tmp/s");
    const std::string token = stored_token(harness);
    // A refused token, a failure that is not JSON, a success without data and a success whose data
    // has the wrong shape. The endpoint stays empty here and is filled in below, so the four
    // answers make eight passes.
    const devserver::Faults::CannedAnswer answers[] = {
        {.endpoint = "", .status = 401, .body = R"({"error":"Invalid or expired token"})"},
        {.endpoint = "", .status = 500, .body = "not json", .content_type = "text/plain"},
        {.endpoint = "", .status = 200, .body = R"({"success":true,"data":null})"},
        {.endpoint = "", .status = 200, .body = R"({"success":true,"data":{"total_servers":"x"}})"},
    };
    for (const auto& canned : answers) {
        for (const std::string endpoint : {"stats", "servers"}) {
            SCOPED_TRACE(endpoint + " " + std::to_string(canned.status) + " " + canned.body);
            auto fault = canned;
            fault.endpoint = endpoint;
            devserver::Faults faults;
            faults.canned = {fault};
            server->set_faults(faults);
            auto direct = ApiClient::with_token(server->base_url(), token);
            // The direct client meets the same canned answer, so the expected text is whatever it
            // reports; the test fixes that the command passes this on, not how it is worded.
            const std::string expected =
                endpoint == "stats" ? direct.get_stats().error() : direct.get_servers().error();
            EXPECT_EQ(harness.error(endpoint == "stats" ? "fetch_stats" : "fetch_servers"),
                      expected);
        }
    }
}

TEST(TriggerSync, DownloadsAndIsLoggedLikeAnyRun) {
    CommandHarness harness;
    const auto server = start_dev_server();
    const std::filesystem::path folder = harness.home().root() / "sync";
    harness.sign_in(*server, folder.string());

    const auto result = harness.ok("trigger_sync", "{}");
    EXPECT_EQ(keys_of(result), (std::vector<std::string>{"files_downloaded", "bytes_downloaded",
                                                         "errors", "message"}));
    EXPECT_EQ(result["files_downloaded"], 12);
    EXPECT_EQ(result["errors"], 0);
    EXPECT_TRUE(std::filesystem::is_directory(folder));

    // The limit is well above one, so a second row written for the same run would show up.
    const auto log = harness.ok("get_sync_log", R"({"limit":10})");
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ(log[0]["files_downloaded"], result["files_downloaded"]);
    EXPECT_EQ(log[0]["message"], result["message"]);
    const auto status = harness.ok("get_sync_status");
    // The harness began with nothing recorded, so the totals over all files equal the figures of
    // this single run.
    EXPECT_EQ(status["files_total"], 12);
    EXPECT_EQ(status["bytes_total"], result["bytes_downloaded"]);
    EXPECT_TRUE(status["last_sync_time"].is_string());
    EXPECT_EQ(status["last_message"], nullptr) << "only the background loop writes it";
    EXPECT_EQ(status["is_running"], false);

    // A second run finds nothing new.
    EXPECT_EQ(harness.ok("trigger_sync")["files_downloaded"], 0);
}

// The setting saved through save_app_config is what the next run follows.
TEST(TriggerSync, FollowsTheSavedVerifyDownloadsSetting) {
    CommandHarness harness;
    const auto server = start_dev_server();
    const std::string folder = (harness.home().root() / "sync").string();
    harness.sign_in(*server, folder);
    devserver::Faults faults;
    // The server now lists a hash for version 3 that its bytes do not match, so 11 of the 12 files
    // arrive and one is counted as an error.
    faults.wrong_hash_versions = {3};
    server->set_faults(faults);

    const auto checked = harness.ok("trigger_sync");
    EXPECT_EQ(checked["files_downloaded"], 11);
    EXPECT_EQ(checked["errors"], 1);
    const auto lines = harness.sync_log_lines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_TRUE(lines[0].starts_with("[sync] Download failed for version 3: Checksum mismatch: "))
        << lines[0];

    // Address, folder and user stay as they were and only the check is switched off. The wrong
    // hash is still being served, so a download that now succeeds can only be due to the setting.
    const Served saved =
        harness.dispatch_json("save_app_config", {{"serverUrl", server->base_url()},
                                                  {"username", "demo"},
                                                  {"password", "demo-password"},
                                                  {"syncPath", folder},
                                                  {"intervalMinutes", 15},
                                                  {"verifyDownloads", false}});
    ASSERT_TRUE(saved.answer && saved.answer->has_value());
    const auto unchecked = harness.ok("trigger_sync");
    // Just version 3 is fetched: the failed download was not taken as done, and the 11 good files
    // are not fetched again.
    EXPECT_EQ(unchecked["files_downloaded"], 1);
    EXPECT_EQ(unchecked["errors"], 0);
}

// An older version stored the folder unchecked: a relative one would put the
// backups below whatever folder the run was started in. The run refuses it at
// once, logged, with the folder check's reason, and downloads nothing.
TEST(TriggerSync, AStoredFolderThatIsNotAnAbsolutePathIsNotUsed) {
    CommandHarness harness;
    const auto server = start_dev_server();
    harness.sign_in(*server, (harness.home().root() / "sync").string());
    // The process id keeps the name apart from that of another test process running in the same
    // folder, which would upset the existence check at the end.
    const std::string relative = "zv-relative-sync-" + std::to_string(::getpid());
    for (const std::string& stored : {relative, std::string()}) {
        SCOPED_TRACE("\"" + stored + "\"");
        {
            auto db = harness.open_store();
            // Written straight into the store, past save_app_config, because the run itself has to
            // catch a bad folder.
            ASSERT_TRUE(set_config(db, config_key::sync_path, stored));
        }
        const auto result = harness.ok("trigger_sync");
        EXPECT_EQ(result["message"],
                  "This folder cannot be used: the path is not absolute \u2014 choose another in "
                  "Settings.");
        EXPECT_EQ(result["errors"], 1);
        EXPECT_EQ(result["files_downloaded"], 0);
        EXPECT_EQ(harness.ok("get_sync_log", R"({"limit":1})")[0]["message"], result["message"]);
    }
    EXPECT_FALSE(std::filesystem::exists(relative)) << "written below the current folder";
    // Covers both passes: the folder is refused before the run asks the server for its list.
    EXPECT_TRUE(requests_to(*server, "servers").empty()) << "the run went on";
}

// Problems of a run are reported inside a successful answer, through errors and message, so a
// caller has to look at those fields to learn how it went. Having no configuration is not counted
// as an error, but an unreachable server is.
TEST(TriggerSync, NeverFailsAsACommand) {
    CommandHarness harness;
    // Fresh database: the run's own not-configured outcome, as a success.
    const auto fresh = harness.ok("trigger_sync");
    EXPECT_EQ(fresh["files_downloaded"], 0);
    EXPECT_EQ(fresh["errors"], 0);
    EXPECT_FALSE(fresh["message"].get<std::string>().empty());

    // Unreachable server: counted in errors, still a success.
    auto server = start_dev_server();
    // Signing in comes before the stop so that an address and a token are stored and the run gets
    // as far as trying to connect, instead of ending as not configured like the one above.
    harness.sign_in(*server, (harness.home().root() / "sync").string());
    server->stop();
    const auto unreachable = harness.ok("trigger_sync");
    EXPECT_GE(unreachable["errors"], 1);
    EXPECT_EQ(unreachable["files_downloaded"], 0);
}

}  // namespace
}  // namespace zv::testing
