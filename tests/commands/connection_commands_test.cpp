// authenticate, save_app_config, get_app_config and disconnect through the dispatcher.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/api_client.h"
#include "command_harness.h"
#include "store/config.h"
#include "store/store_paths.h"

namespace zv::testing {
namespace {

// Drives the sign-in, save, read and disconnect commands through a CommandHarness against a local
// development server, then checks the answers, the requests the server recorded and the rows in
// the store. Rows are planted or read with set_config and get_config on a handle from
// harness.open_store(), which is closed before the next command runs. Saves get their arguments
// from save_args, and tests of optional arguments add keys to its result. The failure tests
// compare the configuration before and after, because a save has to be taken whole or not at all.
nlohmann::json save_args(std::string_view url, std::string_view password, std::string_view path,
                         std::uint32_t interval) {
    // The user name is fixed, so a test chooses between an accepted and a refused sign-in through
    // the password alone: "demo-password" is taken, "wrong" is not. Argument keys are camelCase
    // while the answers use snake_case.
    return {{"serverUrl", url},
            {"username", "demo"},
            {"password", password},
            {"syncPath", path},
            {"intervalMinutes", interval}};
}

// The order counts as well as the names: the vectors are compared element by element, so a key
// that is moved, added or dropped fails the tests that use this list.
const std::vector<std::string> app_config_keys = {
    "server_url",          "username",         "sync_path",      "interval_minutes",
    "is_authenticated",    "token_expires_at", "last_sync_time", "verify_downloads",
    "download_limit_kib",  "sync_paused",      "close_to_tray",  "start_at_login",
    "notify_sync_changes", "signed_in_at",     "min_free_mib"};

// Nothing is planted before the call, so each value is the command's own fallback. The null
// entries mean "no value yet", which is kept apart from an empty text or a 0.
TEST(GetAppConfig, FreshDatabaseGivesTheDefaults) {
    CommandHarness harness;
    const auto config = harness.ok("get_app_config");
    EXPECT_EQ(keys_of(config), app_config_keys);
    const nlohmann::ordered_json expected = {{"server_url", ""},
                                             {"username", ""},
                                             {"sync_path", default_sync_path()},
                                             {"interval_minutes", 15},
                                             {"is_authenticated", false},
                                             {"token_expires_at", nullptr},
                                             {"last_sync_time", nullptr},
                                             {"verify_downloads", true},
                                             {"download_limit_kib", 0},
                                             {"sync_paused", false},
                                             {"close_to_tray", false},
                                             {"start_at_login", false},
                                             {"notify_sync_changes", true},
                                             {"signed_in_at", nullptr},
                                             {"min_free_mib", nullptr}};
    EXPECT_EQ(config, expected);
    // The expected object above takes the folder from default_sync_path(), so a wrong result of
    // that function would match itself. Spelling the path out from the home folder closes that
    // gap.
    EXPECT_EQ(config["sync_path"],
              (harness.home().home() / "Documents" / "ZorvaneBackups").string());
}

// One stored text and the interval it must be read as. 15 is the fallback, so it marks a text that
// was rejected.
struct StoredCase {
    std::string stored;
    std::uint32_t interval;
};

// The whole text has to be a decimal number that fits 32 bits, with at most one plus sign.
// 4294967295 is the largest such number and is taken; 4294967296 is one more and gives 15, as do a
// space on either side, a fraction and a minus sign. A stored 0 stays 0 and is not mistaken for
// "not set".
TEST(GetAppConfig, IntervalIsReadAsUnsigned32BitDecimal) {
    const StoredCase cases[] = {
        {"20", 20},  {"+20", 20}, {"0", 0},     {"4294967295", 4294967295U},
        {" 20", 15}, {"20 ", 15}, {"20.5", 15}, {"-5", 15},
        {"", 15},    {"abc", 15}, {"++5", 15},  {"4294967296", 15},
    };
    CommandHarness harness;
    for (const auto& c : cases) {
        SCOPED_TRACE("stored \"" + c.stored + "\"");
        {
            // Each case overwrites the row of the one before. The row therefore exists in the
            // rejected cases too, and 15 comes from the text being unusable, not from its absence.
            auto db = harness.open_store();
            ASSERT_TRUE(set_config(db, config_key::interval_minutes, c.stored));
        }
        EXPECT_EQ(harness.ok("get_app_config")["interval_minutes"], c.interval);
    }
}

// Texts and times are handed on unchecked, while counts and switches are parsed from their stored
// text. The two kinds are mixed in one store to show that an odd value in one row does not disturb
// the others.
TEST(GetAppConfig, StoredValuesAreAnsweredAsTheyAre) {
    CommandHarness harness;
    {
        auto db = harness.open_store();
        ASSERT_TRUE(set_config(db, config_key::server_url, "https://backup.example/"));
        ASSERT_TRUE(set_config(db, config_key::username, "ana"));
        ASSERT_TRUE(set_config(db, config_key::sync_path, ""));
        // The row exists but is empty, which tells a check for content from a check for presence.
        // Further down "t" is stored instead and the same flag turns true.
        ASSERT_TRUE(set_config(db, config_key::desktop_token, ""));
        ASSERT_TRUE(set_config(db, config_key::token_expires_at, "not a date"));
        ASSERT_TRUE(set_config(db, config_key::last_sync_time, "2024-05-01 10:00:00"));
        // A leading plus is accepted for this count as it is for the interval, so the answer holds
        // the number 64.
        ASSERT_TRUE(set_config(db, config_key::download_limit_kib, "+64"));
        ASSERT_TRUE(set_config(db, config_key::sync_paused, "true"));
        ASSERT_TRUE(set_config(db, config_key::start_at_login, "TRUE"));  // only "true" is on
    }
    const nlohmann::ordered_json expected = {
        {"server_url", "https://backup.example/"},
        {"username", "ana"},
        {"sync_path", ""},  // a stored empty folder stays empty
        {"interval_minutes", 15},
        {"is_authenticated", false},  // an empty token is no sign-in
        {"token_expires_at", "not a date"},
        {"last_sync_time", "2024-05-01 10:00:00"},
        {"verify_downloads", true},
        {"download_limit_kib", 64},
        {"sync_paused", true},
        {"close_to_tray", false},
        {"start_at_login", false},
        {"notify_sync_changes", true},
        {"signed_in_at", nullptr},
        {"min_free_mib", nullptr}};
    EXPECT_EQ(harness.ok("get_app_config"), expected);

    {
        auto db = harness.open_store();
        ASSERT_TRUE(set_config(db, config_key::desktop_token, "t"));
    }
    // One character is enough to count as signed in. The expiry is still "not a date" here, so an
    // unreadable expiry does not turn the flag off.
    EXPECT_EQ(harness.ok("get_app_config")["is_authenticated"], true);
}

// This switch falls back to on, so its rule is the reverse of sync_paused, where the exact text
// "true" is needed to turn it on. "False", "0" and an empty row all leave the checks running.
TEST(GetAppConfig, OnlyAStoredFalseTurnsTheChecksOff) {
    CommandHarness harness;
    for (const auto& [stored, verify] : std::vector<std::pair<std::string, bool>>{
             {"false", false}, {"true", true}, {"False", true}, {"0", true}, {"", true}}) {
        SCOPED_TRACE("stored \"" + stored + "\"");
        {
            auto db = harness.open_store();
            ASSERT_TRUE(set_config(db, config_key::verify_downloads, stored));
        }
        EXPECT_EQ(harness.ok("get_app_config")["verify_downloads"], verify);
    }
}

TEST(StoreCommands, StoreThatCannotOpenIsADbError) {
    CommandHarness harness;
    // A file where the database folder should be: the store cannot be created.
    std::filesystem::create_directories(harness.home().data_home());
    { std::ofstream(harness.home().data_home() / "ZorvaneBackupManager") << "x"; }
    for (const char* name : {"get_app_config", "disconnect", "get_synced_files", "get_sync_log",
                             "get_sync_status", "get_disk_usage", "fetch_stats", "fetch_servers"}) {
        SCOPED_TRACE(name);
        // Two of the commands are given paging arguments, so that their error comes from opening
        // the store and not from the argument check.
        const std::string args = std::string(name) == "get_synced_files"
                                     ? R"({"limit":1,"offset":0})"
                                 : std::string(name) == "get_sync_log" ? R"({"limit":1})"
                                                                       : "{}";
        // Only the prefix is compared, since the rest of the text is the detail of the failure
        // underneath.
        EXPECT_TRUE(harness.error(name, args).starts_with("DB error: "));
    }
}

TEST(SaveAppConfig, SaveThenDisconnectRoundTrip) {
    CommandHarness harness;
    const auto server = start_dev_server();
    const std::string url_with_slash = server->base_url() + "/";
    // The name holds a space and the folder does not exist yet: the path has to come back
    // unchanged, and saving must neither need the folder nor make it.
    const std::string folder = (harness.home().root() / "sync here").string();

    // An interval of 0 is sent on purpose. It must be stored as "0" and answered as 0, not
    // replaced by the fallback of 15.
    const Served saved = harness.dispatch_json(
        "save_app_config", save_args(url_with_slash, "demo-password", folder, 0));
    ASSERT_TRUE(saved.answer && saved.answer->has_value()) << saved.answer->error();
    const nlohmann::ordered_json config = **saved.answer;
    EXPECT_EQ(keys_of(config), app_config_keys);
    EXPECT_EQ(config["server_url"], url_with_slash);  // kept as typed
    EXPECT_EQ(config["username"], "demo");
    EXPECT_EQ(config["sync_path"], folder);
    EXPECT_EQ(config["interval_minutes"], 0);
    EXPECT_EQ(config["is_authenticated"], true);
    EXPECT_TRUE(config["token_expires_at"].is_string());
    EXPECT_EQ(config["last_sync_time"], nullptr);
    // The save answers with the same object that a later get_app_config gives, so a caller can use
    // it without asking again.
    EXPECT_EQ(harness.ok("get_app_config"), config);
    EXPECT_FALSE(std::filesystem::exists(folder)) << "saving must not create the folder";

    // The request went to the address without its trailing "/", with the label.
    const auto logins = requests_to(*server, "auth/login");
    ASSERT_EQ(logins.size(), 1U);
    const auto body = nlohmann::json::parse(logins[0].body);
    EXPECT_EQ(body["label"], "Desktop Sync Agent");
    EXPECT_EQ(body["username"], "demo");
    {
        auto db = harness.open_store();
        EXPECT_EQ(get_config(db, config_key::interval_minutes), "0");
        ASSERT_TRUE(get_config(db, config_key::desktop_token).has_value());
        // No sync has run, so these two rows are planted. Without them the null checks on the sync
        // status at the end would pass even if disconnect cleared nothing.
        ASSERT_TRUE(set_config(db, config_key::last_sync_time, "2024-05-01 10:00:00"));
        ASSERT_TRUE(set_config(db, config_key::last_sync_message, "Downloaded 0 file(s)"));
    }
    std::string token;
    {
        auto db = harness.open_store();
        // The token has to be read before disconnect forgets it, because the logout request is
        // compared with it below.
        token = get_config(db, config_key::desktop_token).value_or("");
    }

    // Drops the login recorded above, so that what the server lists next was sent by disconnect.
    server->clear_requests();
    EXPECT_EQ(harness.ok("disconnect"), nullptr);
    const auto logouts = requests_to(*server, "auth/logout");
    ASSERT_EQ(logouts.size(), 1U);
    EXPECT_EQ(logouts[0].authorization, "Bearer " + token);

    // Starting from the earlier answer states what must not change: address, user name, folder and
    // interval survive a sign-out. last_sync_time was null in that copy and must be null again,
    // although a time was stored in between.
    nlohmann::ordered_json after = config;
    after["is_authenticated"] = false;
    after["token_expires_at"] = nullptr;
    EXPECT_EQ(harness.ok("get_app_config"), after);
    const auto status = harness.ok("get_sync_status");
    EXPECT_EQ(status["last_sync_time"], nullptr);
    EXPECT_EQ(status["last_message"], nullptr);
    EXPECT_EQ(harness.error("fetch_stats"), "Not authenticated");
}

// verifyDownloads is optional: a caller that does not know it leaves the
// stored setting as it is; one that sends it saves it with the rest.
TEST(SaveAppConfig, VerifyDownloadsIsSavedWithTheRestOnlyWhenSent) {
    CommandHarness harness;
    const auto server = start_dev_server();
    const std::string folder = (harness.home().root() / "sync").string();
    // Saves with or without the optional key. std::nullopt leaves the key out, while a JSON null
    // sends it as null: two different requests that must have the same effect.
    const auto save = [&](std::optional<nlohmann::json> verify) {
        nlohmann::json args = save_args(server->base_url(), "demo-password", folder, 15);
        if (verify) {
            args["verifyDownloads"] = *verify;
        }
        const Served saved = harness.dispatch_json("save_app_config", std::move(args));
        EXPECT_TRUE(saved.answer && saved.answer->has_value()) << saved.answer->error();
        return saved.answer && saved.answer->has_value() ? **saved.answer
                                                         : nlohmann::ordered_json();
    };
    // Reads the row itself, because the command's answer cannot tell a stored "true" from the
    // fallback, which is also true.
    const auto stored = [&] {
        auto db = harness.open_store();
        return get_config(db, config_key::verify_downloads);
    };

    EXPECT_EQ(save(std::nullopt)["verify_downloads"], true);
    EXPECT_EQ(stored(), std::nullopt) << "absent: nothing written, the default holds";
    EXPECT_EQ(save(false)["verify_downloads"], false);
    EXPECT_EQ(stored(), "false");
    // The saves build on each other, so their order matters. Null and absent are tried while
    // "false" is stored; with "true" stored, a value that was kept would look the same as a reset
    // to the fallback.
    EXPECT_EQ(save(nullptr)["verify_downloads"], false) << "null leaves it as it was";
    EXPECT_EQ(save(std::nullopt)["verify_downloads"], false);
    EXPECT_EQ(save(true)["verify_downloads"], true);
    EXPECT_EQ(stored(), "true");
    EXPECT_EQ(harness.ok("get_app_config")["verify_downloads"], true);

    // The notification switch is stored the same way, beside it.
    nlohmann::json quiet = save_args(server->base_url(), "demo-password", folder, 15);
    // verifyDownloads is not part of this save, so the true checked below is the row left by
    // save(true).
    quiet["notifySyncChanges"] = false;
    const Served saved_quiet = harness.dispatch_json("save_app_config", std::move(quiet));
    ASSERT_TRUE(saved_quiet.answer && saved_quiet.answer->has_value());
    EXPECT_EQ((**saved_quiet.answer)["notify_sync_changes"], false);
    EXPECT_EQ((**saved_quiet.answer)["verify_downloads"], true);

    // A refused sign-in saves none of it.
    nlohmann::json refused = save_args(server->base_url(), "wrong", folder, 15);
    // "true" is stored at this point. Sending false with the wrong password would show up in the
    // row if anything were written before the sign-in is accepted.
    refused["verifyDownloads"] = false;
    const Served answer = harness.dispatch_json("save_app_config", std::move(refused));
    ASSERT_TRUE(answer.answer && !answer.answer->has_value());
    EXPECT_EQ(stored(), "true");
}

TEST(SaveAppConfig, FailedSignInKeepsTheStoredConnection) {
    CommandHarness harness;
    const auto server = start_dev_server();
    // A working sign-in comes first, so that there is a token and a folder which the refused save
    // could spoil.
    harness.sign_in(*server, "/tmp/first");
    const auto before = harness.ok("get_app_config");

    const Served refused = harness.dispatch_json(
        "save_app_config", save_args(server->base_url(), "wrong", "/tmp/second", 30));
    ASSERT_TRUE(refused.answer && !refused.answer->has_value());
    // The same wrong login is made directly to obtain the expected text. The test then demands
    // that the command passes the client's error on, without fixing its wording here.
    auto direct = ApiClient::new_client(server->base_url()).login("demo", "wrong", "x");
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(refused.answer->error(), direct.error());  // the client's text, unchanged
    EXPECT_EQ(harness.ok("get_app_config"), before);
    EXPECT_EQ(harness.ok("fetch_stats").is_object(), true) << "the old token must still work";
}

// A folder that is not an absolute path would make every run write its
// backups wherever the process happened to start: refused with the folder
// check's text, before anything is sent or stored.
TEST(SaveAppConfig, ASyncFolderThatIsNotAnAbsolutePathIsRefusedBeforeSigningIn) {
    CommandHarness harness;
    const auto server = start_dev_server();
    harness.sign_in(*server, "/tmp/kept");
    const auto before = harness.ok("get_app_config");
    // Counted after the sign-in above, whose own requests are on the list already. An equal total
    // at the end shows that no refused path led to a login.
    const auto requests_before = server->requests().size();
    // "~/Backups" is refused because the tilde is not expanded, and " /tmp/x" because the space
    // comes before the slash.
    for (const char* path : {"", "backups", "./backups", "~/Backups", "../up", " /tmp/x"}) {
        SCOPED_TRACE(std::string("\"") + path + "\"");
        // Address and password are good, so the refusal can only come from the path.
        EXPECT_EQ(harness.error("save_app_config",
                                save_args(server->base_url(), "demo-password", path, 5).dump()),
                  "This folder cannot be used: the path is not absolute");
    }
    EXPECT_EQ(server->requests().size(), requests_before) << "a request was sent";
    EXPECT_EQ(harness.ok("get_app_config"), before);
}

TEST(SaveAppConfig, UnreachableOrEmptyUrlStoresNothing) {
    CommandHarness harness;
    for (const char* url : {"", "http://127.0.0.1:1"}) {
        SCOPED_TRACE(url);
        const Served served =
            harness.dispatch_json("save_app_config", save_args(url, "p", "/tmp/x", 5));
        ASSERT_TRUE(served.answer && !served.answer->has_value());
        EXPECT_FALSE(served.answer->error().empty());
        // Not even the database file may appear: a first sign-in that fails leaves the data folder
        // as if the command had not been called.
        EXPECT_FALSE(harness.db_exists());
    }
}

TEST(SaveAppConfig, FailedWriteKeepsNothingOfTheSave) {
    CommandHarness harness;
    const auto server = start_dev_server();
    {
        auto db = harness.open_store();
        // The address that has to be found again after the failed save. With an empty store, a
        // rollback could not be told from a save that never wrote.
        ASSERT_TRUE(set_config(db, config_key::server_url, "http://old.example"));
    }
    // The token's key file cannot be made (a folder in its place), so the fifth
    // write, desktop_token, fails after four others went through.
    const std::filesystem::path key_file = harness.home().db_file().parent_path() / "token.key";
    std::filesystem::remove(key_file);
    // This makes token.key itself a folder with something in it. It can then be neither opened as
    // a file nor replaced as an empty folder could be.
    std::filesystem::create_directories(key_file / "blocker");

    // The password is right, so the sign-in succeeds and the error comes from storing its result.
    const std::string error = harness.error(
        "save_app_config", save_args(server->base_url(), "demo-password", "/tmp/new", 42).dump());
    EXPECT_TRUE(error.starts_with("Cannot protect token: ")) << error;
    const auto config = harness.ok("get_app_config");
    // The writes that went through before the failure must be undone with it: the old address is
    // back, the user name is empty and the interval is 15, not 42.
    EXPECT_EQ(config["server_url"], "http://old.example");
    EXPECT_EQ(config["username"], "");
    EXPECT_EQ(config["interval_minutes"], 15);
    EXPECT_EQ(config["is_authenticated"], false);
}

TEST(SaveAppConfig, ConcurrentSavesNeverMixTwoSignIns) {
    CommandHarness harness;
    const auto first = start_dev_server();
    const auto second = start_dev_server();
    // Which save finishes last differs from run to run, so either result is accepted, and several
    // rounds give a mixture more chances to show.
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        // std::launch::async forces a thread of its own. The default policy may put the work off
        // until get(), and the two saves would then run one after the other.
        auto a = std::async(std::launch::async, [&] {
            return harness.dispatch_json("save_app_config",
                                         save_args(first->base_url(), "demo-password", "/a", 1));
        });
        auto b = std::async(std::launch::async, [&] {
            return harness.dispatch_json("save_app_config",
                                         save_args(second->base_url(), "demo-password", "/b", 2));
        });
        const Served sa = a.get();
        const Served sb = b.get();
        ASSERT_TRUE(sa.answer && sa.answer->has_value()) << sa.answer->error();
        ASSERT_TRUE(sb.answer && sb.answer->has_value()) << sb.answer->error();
        // Whichever save came last, its URL, folder and token belong together:
        // the stored token is accepted by the stored server.
        const auto config = harness.ok("get_app_config");
        // The stored URL tells which save came last, and the rest is judged by it: the first
        // server goes with "/a" and 1, the second with "/b" and 2.
        const bool is_first = config["server_url"] == first->base_url();
        EXPECT_EQ(config["sync_path"], is_first ? "/a" : "/b");
        EXPECT_EQ(config["interval_minutes"], is_first ? 1 : 2);
        EXPECT_TRUE(harness.call("fetch_stats").has_value());
    }
}

TEST(Disconnect, SendsNothingWithoutBothUrlAndToken) {
    CommandHarness harness;
    EXPECT_EQ(harness.ok("disconnect"), nullptr);  // never configured

    const auto server = start_dev_server();
    {
        // An address and a leftover expiry, but no token: half a connection, for which there is no
        // sign-in to end at the server.
        auto db = harness.open_store();
        ASSERT_TRUE(set_config(db, config_key::server_url, server->base_url()));
        ASSERT_TRUE(set_config(db, config_key::token_expires_at, "soon"));
    }
    EXPECT_EQ(harness.ok("disconnect"), nullptr);
    EXPECT_TRUE(server->requests().empty());
    auto db = harness.open_store();
    EXPECT_EQ(get_config(db, config_key::server_url), server->base_url());
    // The leftover expiry is removed although no logout was sent, so the local clearing does not
    // depend on a request. The address stays.
    EXPECT_EQ(get_config(db, config_key::token_expires_at), std::nullopt);
}

TEST(Disconnect, RefusedOrFailedLogoutStillForgetsTheToken) {
    CommandHarness harness;
    auto server = start_dev_server();
    harness.sign_in(*server, "/tmp/s");
    devserver::Faults faults;
    // Only the logout is answered with status 500. Logins still work, which the second sign-in
    // below relies on.
    faults.canned = {{.endpoint = "auth/logout", .status = 500, .body = "{}"}};
    server->set_faults(faults);
    EXPECT_EQ(harness.ok("disconnect"), nullptr);
    EXPECT_EQ(harness.ok("get_app_config")["is_authenticated"], false);

    // The first disconnect forgot the token, and without one no logout is tried. Signing in again
    // makes sure that the stopped server is really asked.
    harness.sign_in(*server, "/tmp/s");
    server->stop();
    EXPECT_EQ(harness.ok("disconnect"), nullptr);
    EXPECT_EQ(harness.ok("get_app_config")["is_authenticated"], false);
}

TEST(Authenticate, AnswersTheSignInAsReceivedAndStoresNothing) {
    CommandHarness harness;
    const auto server = start_dev_server();
    const nlohmann::json args = {
        {"serverUrl", server->base_url()}, {"username", "demo"}, {"password", "demo-password"}};
    const Served served = harness.dispatch_json("authenticate", args);
    ASSERT_TRUE(served.answer && served.answer->has_value()) << served.answer->error();
    const auto& login = **served.answer;
    EXPECT_EQ(keys_of(login), (std::vector<std::string>{"token", "expires_at", "user"}));
    EXPECT_EQ(keys_of(login["user"]),
              (std::vector<std::string>{"id", "username", "email", "role"}));
    EXPECT_FALSE(login["token"].get<std::string>().empty());
    EXPECT_EQ(login["user"]["username"], "demo");
    // authenticate only tries the credentials, and keeping them is the work of save_app_config.
    // That no database file exists shows that nothing was written.
    EXPECT_FALSE(harness.db_exists());

    nlohmann::json wrong = args;
    wrong["password"] = "nope";
    const Served refused = harness.dispatch_json("authenticate", wrong);
    ASSERT_TRUE(refused.answer && !refused.answer->has_value());
    // The direct login supplies the expected text, so the command has to hand on the client's
    // error as it is.
    EXPECT_EQ(refused.answer->error(),
              ApiClient::new_client(server->base_url()).login("demo", "nope", "x").error());
    EXPECT_FALSE(harness.db_exists());
}

}  // namespace
}  // namespace zv::testing
