// The settings that apply at once (get_sync_settings, set_sync_setting),
// save_app_config's downloadLimitKib, and check_sync_folder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "command_harness.h"
#include "commands/desktop_autostart.h"
#include "commands/executor.h"
#include "store/config.h"
#include "store/settings_table.h"
#include "store/store_paths.h"
#include "support/eventually.h"
#include "support/shell_command.h"
#include "sync/sync_run.h"

namespace zv::testing {
namespace {

namespace fs = std::filesystem;

// Records what it was asked and fails when told to.
class FakeAutostart final : public Autostart {
  public:
    // Both operations go through record, which notes the call before it looks at failure. A call
    // that was made to fail is therefore listed in calls() too.
    [[nodiscard]] std::expected<void, std::string> enable() const override {
        return record("enable");
    }
    [[nodiscard]] std::expected<void, std::string> disable() const override {
        return record("disable");
    }
    // Returns a copy made under the lock, since a command may reach the fake from another thread
    // than the one reading the list.
    std::vector<std::string> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }
    // While this holds a text, both enable and disable fail with it; empty means success. A test
    // sets it before it sends the command.
    std::optional<std::string> failure;

  private:
    std::expected<void, std::string> record(std::string call) const {
        const std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        if (failure) {
            return std::unexpected(*failure);
        }
        return {};
    }
    // Mutable because enable and disable are const in the Autostart interface, yet have to lock
    // and to add to the list.
    mutable std::mutex mutex_;
    mutable std::vector<std::string> calls_;
};

// A dispatcher like the program's, with an autostart (the fake below unless
// one is given) and a listener of changes.
class ControlDispatcher {
  public:
    // A given entry takes the place of the fake, whose list of calls then stays empty. Only its
    // address is handed on, so the entry has to outlive this object.
    explicit ControlDispatcher(const Autostart* entry = nullptr)
        : sync_(system_sync_environment()),
          pool_(make_thread_pool_executor(1)),
          dispatcher_(CommandServices{
              .folders = system_known_folders(),
              .sync = sync_,
              .folder_opener = opener_,
              .executor = *pool_,
              .http = {},
              .autostart = entry != nullptr ? entry : &autostart,
              .setting_changed =
                  [this](std::string_view key) {
                      // The listener may run on another thread than the test, hence the lock
                      // shared with changed(). The key arrives as a view and is copied into a
                      // string, so the list does not depend on the caller's memory.
                      const std::lock_guard lock(mutex_);
                      changed_.emplace_back(key);
                  },
          }) {}

    // Turns the callback interface into a plain call: respond fulfils a promise and get() waits
    // for it. The promise lives in this stack frame and is captured by reference, so the function
    // must not return before the answer is there, which get() sees to.
    CommandAnswer call(std::string_view name, nlohmann::json args) {
        std::promise<CommandAnswer> answered;
        auto future = answered.get_future();
        const bool served = dispatcher_.handle(CommandCall{
            .name = std::string(name),
            .args = std::move(args),
            .bytes_payload = false,
            .respond = [&answered](CommandAnswer a) { answered.set_value(std::move(a)); },
        });
        EXPECT_TRUE(served) << name;
        return future.get();
    }
    [[nodiscard]] const ScopedDataFolders& home() const { return home_; }
    std::vector<std::string> changed() const {
        const std::lock_guard lock(mutex_);
        return changed_;
    }

    // Its address goes to the dispatcher in the constructor unless another entry is given. It is
    // public so that tests can set failure and read calls().
    FakeAutostart autostart;

  private:
    // The order of these members matters, as they are built from top to bottom and destroyed in
    // reverse. home_ comes first so that its folders are in place before the coordinator and the
    // dispatcher are made. dispatcher_ comes last because it refers to opener_, sync_ and pool_,
    // and its listener uses mutex_ and changed_; it has to be gone before they are.
    ScopedDataFolders home_;
    FakeFolderOpener opener_;
    SyncCoordinator sync_;
    std::unique_ptr<Executor> pool_;
    mutable std::mutex mutex_;
    std::vector<std::string> changed_;
    Dispatcher dispatcher_;
};

TEST(SyncSettings, FreshStoreGivesTheSpecifiedBehaviour) {
    CommandHarness harness;
    // No address, user name or sign-in is part of this answer, unlike that of get_app_config.
    // keep_last is already 3 while retention is off, so switching retention on alone does not
    // start from a count of zero.
    const nlohmann::ordered_json expected = {
        {"sync_paused", false},    {"download_limit_kib", 0},  {"close_to_tray", false},
        {"start_at_login", false}, {"verify_downloads", true}, {"health_ping_url", ""},
        {"min_free_mib", nullptr}, {"test_archives", true},    {"retention_enabled", false},
        {"keep_last", 3},          {"keep_daily", 0},          {"keep_weekly", 0},
        {"keep_monthly", 0},       {"max_folder_mib", 0}};
    EXPECT_EQ(harness.ok("get_sync_settings"), expected);
}

// The space kept free on disk: automatic (null) until a count is set, 0 for
// none; null asks for automatic again; anything else is refused as the other
// counts are, and nothing is stored.
TEST(SyncSettings, TheDiskReserveIsACountOrAutomatic) {
    ControlDispatcher control;
    // One accepted change and the row it must leave. nullopt in stored means that the row is gone,
    // not that it is empty.
    struct Step {
        nlohmann::json value;
        std::optional<std::string> stored;
    };
    // The steps build on each other. Null comes after two counts, so there is a row for it to
    // remove, and the largest 32-bit number comes last because it is the value the refusals
    // further down must leave in place.
    const Step steps[] = {
        {2048, "2048"},
        {0, "0"},
        {nullptr, std::nullopt},
        {4294967295U, "4294967295"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.value.dump());
        const auto answer =
            control.call("set_sync_setting", {{"name", "min_free_mib"}, {"value", step.value}});
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ((*answer)["min_free_mib"], step.value);
        // The row is read through a handle of its own, so the check does not rest on what the
        // command answered.
        auto db = LocalDb::open(db_path());
        ASSERT_TRUE(db);
        EXPECT_EQ(get_config(*db, config_key::min_free_mib), step.stored);
    }
    const std::string prefix = "invalid args `value` for command `set_sync_setting`: ";
    struct Refusal {
        nlohmann::json args;
        std::string error;
    };
    // The texts tell two kinds of mistake apart: a whole number outside the range is an "invalid
    // value", anything else an "invalid type". 4294967296, one above the largest u32, is the first
    // kind and 1.5 the second. For keep_last, -3 already fails as a u32, while 0 passes that and
    // fails the minimum of 1. Leaving the value out is an error even for min_free_mib, where null
    // is allowed.
    const Refusal refusals[] = {
        {{{"name", "min_free_mib"}},
         prefix + "command set_sync_setting missing required key value"},
        {{{"name", "min_free_mib"}, {"value", -1}},
         prefix + "invalid value: integer `-1`, expected u32"},
        {{{"name", "min_free_mib"}, {"value", 4294967296U}},
         prefix + "invalid value: integer `4294967296`, expected u32"},
        {{{"name", "min_free_mib"}, {"value", "automatic"}},
         prefix + "invalid type: string \"automatic\", expected u32"},
        {{{"name", "min_free_mib"}, {"value", 1.5}},
         prefix + "invalid type: floating point `1.5`, expected u32"},
        {{{"name", "min_free_mib"}, {"value", false}},
         prefix + "invalid type: boolean `false`, expected u32"},
        // Retention always keeps at least the newest version of each feed.
        {{{"name", "keep_last"}, {"value", 0}},
         prefix + "invalid value: integer `0`, expected at least 1"},
        {{{"name", "keep_last"}, {"value", -3}},
         prefix + "invalid value: integer `-3`, expected u32"},
        // Only a count with an automatic value takes null.
        {{{"name", "download_limit_kib"}, {"value", nullptr}},
         prefix + "invalid type: null, expected u32"},
    };
    // The accepted steps above have been reported to the listener already, so the refusals are
    // judged by this count not growing.
    const std::size_t changes = control.changed().size();
    for (const Refusal& refusal : refusals) {
        const auto answer = control.call("set_sync_setting", refusal.args);
        ASSERT_FALSE(answer) << refusal.args.dump();
        EXPECT_EQ(answer.error(), refusal.error);
    }
    EXPECT_EQ(control.changed().size(), changes);
    auto db = LocalDb::open(db_path());
    ASSERT_TRUE(db);
    EXPECT_EQ(get_config(*db, config_key::min_free_mib), "4294967295");
}

TEST(SyncSettings, EachSettingIsStoredAloneAndAnsweredBack) {
    struct Case {
        const char* name;
        nlohmann::json value;
        // The exact text expected in the row: "true" or "false" for a switch, plain decimal digits
        // for a count, and an address as it was sent.
        const char* stored;
    };
    // Some names come up more than once so that a later case overwrites an earlier row. The limit
    // going from 4294967295 back to 0 shows that 0 is written as "0" and does not remove the row,
    // as null does for min_free_mib.
    const Case cases[] = {
        {"sync_paused", true, "true"},
        {"sync_paused", false, "false"},
        {"download_limit_kib", 512, "512"},
        {"download_limit_kib", 4294967295U, "4294967295"},
        {"download_limit_kib", 0, "0"},
        {"close_to_tray", true, "true"},
        {"start_at_login", true, "true"},
        {"start_at_login", false, "false"},
        {"verify_downloads", false, "false"},
        {"health_ping_url", "https://hc.example/ping/abc?x=1", "https://hc.example/ping/abc?x=1"},
        {"test_archives", false, "false"},
        {"retention_enabled", true, "true"},
        {"keep_last", 1, "1"},
        {"keep_daily", 7, "7"},
        {"keep_weekly", 4, "4"},
        {"keep_monthly", 12, "12"},
        {"max_folder_mib", 10240, "10240"},
    };
    ControlDispatcher control;
    for (const Case& c : cases) {
        const auto answer =
            control.call("set_sync_setting", {{"name", c.name}, {"value", c.value}});
        ASSERT_TRUE(answer) << c.name << ": " << answer.error();
        EXPECT_EQ((*answer)[c.name], c.value) << c.name;
        auto db = LocalDb::open(db_path());
        ASSERT_TRUE(db);
        // The name used by the command is also the key in the store, so c.name serves for both.
        EXPECT_EQ(get_config(*db, c.name), c.stored) << c.name;
    }
    // Each change was told once, and the autostart entry followed its setting.
    EXPECT_EQ(control.changed().size(), std::size(cases));
    EXPECT_EQ(control.autostart.calls(), (std::vector<std::string>{"enable", "disable"}));
    // Nothing of the connection was touched: still not configured.
    auto db = LocalDb::open(db_path());
    ASSERT_TRUE(db);
    EXPECT_EQ(get_config(*db, config_key::server_url), std::nullopt);
}

// Whatever the table holds: every setting changed at once is answered in the
// table's order, takes a value other than its fallback, and is answered and
// stored with it; a setting that is not changed at once is refused by name.
TEST(SyncSettings, EveryRowOfTheTableIsAnsweredAndChangedAlone) {
    ControlDispatcher control;
    std::vector<std::string> answered_keys;
    // The expected keys and their order are taken from the table, so a row added to it is covered
    // without a change here.
    for (const SettingRow& row : settings_table) {
        if (row.changed_at_once) {
            answered_keys.emplace_back(row.key);
        }
    }
    const auto fresh = control.call("get_sync_settings", nlohmann::json::object());
    ASSERT_TRUE(fresh);
    EXPECT_EQ(keys_of(*fresh), answered_keys);
    for (const SettingRow& row : settings_table) {
        SCOPED_TRACE(std::string(row.key));
        // get_if gives a null pointer when the fallback is not a bool, which tells the switches
        // from counts and texts. A switch is then flipped, so the value sent is sure to differ
        // from its fallback.
        const bool* usual = std::get_if<bool>(&row.fallback);
        // Used for the rows that are neither switches nor texts. 4321 fits a u32 and lies above
        // the minimum of 1 that keep_last demands.
        nlohmann::json changed = nlohmann::json(4321);
        if (usual != nullptr) {
            changed = !*usual;
        } else if (row.type == SettingType::text) {
            changed = "https://monitor.example/check";
        }
        const auto answer =
            control.call("set_sync_setting", {{"name", row.key}, {"value", changed}});
        // Such a row is in the table, but this command does not offer it. The refusal reads the
        // same as for a key that is kept outside the command's reach, such as desktop_token.
        if (!row.changed_at_once) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), "Unknown setting: " + std::string(row.key));
            continue;
        }
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(keys_of(*answer), answered_keys);
        EXPECT_EQ((*answer)[std::string(row.key)], changed);
        auto db = LocalDb::open(db_path());
        ASSERT_TRUE(db);
        // dump() would put quotes around a text, while the store holds it bare. For the other
        // values dump() gives just the stored form, such as 4321 or true.
        EXPECT_EQ(get_config(*db, row.key),
                  changed.is_string() ? changed.get<std::string>() : changed.dump());
    }
}

TEST(SyncSettings, RefusesUnknownNamesAndWrongValuesAndStoresNothing) {
    struct Case {
        nlohmann::json args;
        std::string error;
    };
    // The cases go from the name, through the presence and type of the value, to the rules for the
    // address itself. server_url and desktop_token are real keys of the store, yet they are
    // refused like unknown ones. The last address begins as it should and is turned down for the
    // line break inside it.
    const Case cases[] = {
        {nlohmann::json::object(),
         "invalid args `name` for command `set_sync_setting`: command set_sync_setting missing "
         "required key name"},
        {{{"name", "server_url"}, {"value", "http://evil"}}, "Unknown setting: server_url"},
        {{{"name", "desktop_token"}, {"value", true}}, "Unknown setting: desktop_token"},
        {{{"name", "sync_paused"}},
         "invalid args `value` for command `set_sync_setting`: command set_sync_setting missing "
         "required key value"},
        {{{"name", "sync_paused"}, {"value", "true"}},
         "invalid args `value` for command `set_sync_setting`: invalid type: string \"true\", "
         "expected a boolean"},
        {{{"name", "download_limit_kib"}, {"value", -1}},
         "invalid args `value` for command `set_sync_setting`: invalid value: integer `-1`, "
         "expected u32"},
        {{{"name", "download_limit_kib"}, {"value", 1.5}},
         "invalid args `value` for command `set_sync_setting`: invalid type: floating point "
         "`1.5`, expected u32"},
        {{{"name", "health_ping_url"}, {"value", 5}},
         "invalid args `value` for command `set_sync_setting`: invalid type: integer `5`, "
         "expected a string"},
        {{{"name", "health_ping_url"}, {"value", "ftp://hc.example/p"}},
         "The health ping address must begin with https:// or http://."},
        {{{"name", "health_ping_url"}, {"value", "https://hc.example/p\r\nX-Evil: 1"}},
         "The health ping address cannot hold spaces or control characters."},
    };
    ControlDispatcher control;
    for (const Case& c : cases) {
        const auto answer = control.call("set_sync_setting", c.args);
        ASSERT_FALSE(answer) << c.args.dump();
        EXPECT_EQ(answer.error(), c.error);
    }
    // No accepted change came before, so both lists have to be empty: a refusal is neither
    // reported to the listener nor passed on to the autostart entry.
    EXPECT_TRUE(control.changed().empty());
    EXPECT_TRUE(control.autostart.calls().empty());
}

TEST(SyncSettings, AFailedAutostartLeavesTheSettingAsItWas) {
    ControlDispatcher control;
    // Has to be set before the command is sent. The fake gives this text back from enable, and the
    // command must answer with it unchanged.
    control.autostart.failure = "Cannot write the autostart entry: Permission denied";
    const auto answer =
        control.call("set_sync_setting", {{"name", "start_at_login"}, {"value", true}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Cannot write the autostart entry: Permission denied");
    const auto settings = control.call("get_sync_settings", nlohmann::json::object());
    ASSERT_TRUE(settings);
    // The setting may not read true when no entry was written, or the program would claim to start
    // at login and not do so.
    EXPECT_EQ((*settings)["start_at_login"], false);
    EXPECT_TRUE(control.changed().empty());
}

// What a desktop session reads at login: the entry's Exec line, as written.
std::optional<std::string> exec_line(const ScopedDataFolders& home) {
    // If the file is missing the stream does not open, the loop ends at once and the result is
    // nullopt, the same as for a file without an Exec line. The prefix is kept in the result, so a
    // comparison covers the quoting and the arguments too.
    std::ifstream in(home.config_home() / "autostart" / "com.company.zorvane-backup-agent.desktop");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("Exec=")) {
            return line;
        }
    }
    return std::nullopt;
}

// This is the same path that exec_line opens; if the name of the entry changes, both have to
// change.
fs::path entry_file(const ScopedDataFolders& home) {
    return home.config_home() / "autostart" / "com.company.zorvane-backup-agent.desktop";
}

// A stand-in for the installed desktop program.
void plant_desktop_program(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    // A file made by a stream has no execute permission. Mode 0755 adds it, as an installed
    // program would have.
    fs::permissions(path, fs::perms(0755));
}

// The setting answers what is on disk: the command itself writes the entry
// for the desktop program found beside the running executable (or where the
// build installs it), removes it, and refuses (setting unchanged) when there
// is no desktop program to start.
TEST(StartAtLogin, TheCommandWritesTheEntryOfTheDesktopProgramOrRefuses) {
    const ScopedDataFolders machine;  // only its folder: where programs lie
    const fs::path& places = machine.root();
    // "Zorvane Apps" holds a space, so the path can only work in the Exec line when it is quoted,
    // as the expected line below has it.
    const fs::path bin = places / "opt" / "Zorvane Apps" / "bin";
    // Both places to search are given here, so the result does not depend on what is installed on
    // the machine that runs the test. Neither folder exists yet, which the first attempt relies
    // on.
    const auto autostart = make_desktop_autostart({
        .running_executable = (bin / "zorvane-invoke").string(),
        .installed_folder = (places / "usr" / "bin").string(),
    });
    // autostart is declared before control and is therefore destroyed after it, as the dispatcher
    // holds no more than its address.
    ControlDispatcher control(autostart.get());
    const ScopedDataFolders& home = control.home();
    const auto set = [&](bool on) {
        return control.call("set_sync_setting", {{"name", "start_at_login"}, {"value", on}});
    };

    // Nowhere to be found.
    const auto refused = set(true);
    ASSERT_FALSE(refused);
    // The refusal names both places that were searched: the running executable beside which the
    // program should lie, and then the installed folder.
    EXPECT_EQ(refused.error(),
              "Cannot write the autostart entry: the desktop program zorvane-backup-desktop is "
              "neither beside " +
                  (bin / "zorvane-invoke").string() + " nor in " +
                  (places / "usr" / "bin").string());
    EXPECT_EQ((*control.call("get_sync_settings", nlohmann::json::object()))["start_at_login"],
              false);
    EXPECT_FALSE(fs::exists(entry_file(home)));

    // Installed where the build installs it; then beside the tool, which wins.
    for (const fs::path& program :
         {places / "usr" / "bin" / "zorvane-backup-desktop", bin / "zorvane-backup-desktop"}) {
        // The first program is not removed before the second round. Both exist by then, and the
        // entry has to name the one in bin. The setting is also on already, so turning it on again
        // must write the entry anew instead of being skipped as no change.
        plant_desktop_program(program);
        const auto on = set(true);
        ASSERT_TRUE(on) << on.error();
        EXPECT_EQ((*on)["start_at_login"], true);
        EXPECT_EQ(exec_line(home), "Exec=\"" + program.string() + "\" --minimized");
        // The entry as a whole has to satisfy desktop-file-validate, which looks at more than the
        // one line compared above.
        EXPECT_EQ(refusal_of("desktop-file-validate", entry_file(home).string()), "");
    }
    const auto off = set(false);
    ASSERT_TRUE(off) << off.error();
    EXPECT_EQ((*off)["start_at_login"], false);
    // Turning the setting off removes the file; an entry left behind in a disabled form would fail
    // here.
    EXPECT_FALSE(fs::exists(entry_file(home)));
}

TEST(SyncSettings, ADamagedStoredLimitMeansNoLimit) {
    CommandHarness harness;
    // None of these can be read as a u32: a minus sign, letters, one above the largest value, no
    // text at all, a fraction. Each must give 0, the fallback, rather than an error or a cut-off
    // number such as 1 for "1.5".
    for (const char* stored : {"-5", "abc", "4294967296", "", "1.5"}) {
        {
            auto db = harness.open_store();
            ASSERT_TRUE(set_config(db, config_key::download_limit_kib, stored));
        }
        EXPECT_EQ(harness.ok("get_sync_settings")["download_limit_kib"], 0) << stored;
        // Both commands report this setting from the same row, so they have to agree on a damaged
        // one.
        EXPECT_EQ(harness.ok("get_app_config")["download_limit_kib"], 0) << stored;
    }
}

TEST(SaveAppConfig, DownloadLimitIsSavedOnlyWhenSentAndRefusedWhenNotAnUnsignedInteger) {
    CommandHarness harness;
    const auto server = start_dev_server();
    const std::string folder = (harness.home().root() / "sync").string();
    // std::nullopt leaves the key out of the request, while a JSON null sends it as null. Both are
    // needed, because both must keep the stored limit.
    const auto args = [&](std::optional<nlohmann::json> limit) {
        nlohmann::json a = {{"serverUrl", server->base_url()},
                            {"username", "demo"},
                            {"password", "demo-password"},
                            {"syncPath", folder},
                            {"intervalMinutes", 15}};
        if (limit) {
            a["downloadLimitKib"] = *limit;
        }
        return a;
    };
    const auto save = [&](std::optional<nlohmann::json> limit) {
        const Served saved = harness.dispatch_json("save_app_config", args(std::move(limit)));
        EXPECT_TRUE(saved.answer.has_value());
        // A call without an answer is turned into an error, so that callers have just one kind of
        // result to look at.
        return saved.answer.value_or(std::unexpected("no answer"));
    };

    EXPECT_EQ((*save(std::nullopt))["download_limit_kib"], 0);
    // 2048 is stored before null and absent are tried. With the fallback of 0 still in place, a
    // kept value could not be told from a reset one.
    EXPECT_EQ((*save(2048))["download_limit_kib"], 2048);
    EXPECT_EQ((*save(nullptr))["download_limit_kib"], 2048) << "null keeps the stored value";
    EXPECT_EQ((*save(std::nullopt))["download_limit_kib"], 2048) << "absent keeps it too";
    const auto config = harness.ok("get_app_config");
    // Counted from 0, this is the ninth key, right after verify_downloads. A key put in before it
    // shifts the position and fails here.
    EXPECT_EQ(keys_of(config)[8], "download_limit_kib");

    // Digits in a text are not converted: "512" is refused for its type although the number itself
    // would be fine.
    const std::pair<nlohmann::json, std::string> refused[] = {
        {-1, "invalid value: integer `-1`, expected u32"},
        {"512", "invalid type: string \"512\", expected u32"},
        {true, "invalid type: boolean `true`, expected u32"},
    };
    // The saves above have each signed in, so the refused ones are measured against the logins
    // counted so far.
    const std::size_t logins_before = requests_to(*server, "auth/login").size();
    for (const auto& [value, detail] : refused) {
        const auto answer = save(value);
        ASSERT_FALSE(answer) << value.dump();
        EXPECT_EQ(answer.error(),
                  "invalid args `downloadLimitKib` for command `save_app_config`: " + detail);
    }
    EXPECT_EQ(requests_to(*server, "auth/login").size(), logins_before)
        << "a refused argument signs nothing in";
    EXPECT_EQ(harness.ok("get_app_config")["download_limit_kib"], 2048);
}

TEST(CheckSyncFolder, UsableFoldersAreCreatedAndOthersExplained) {
    CommandHarness harness;
    const fs::path root = harness.home().root();
    // An obstacle for two of the cases, which use it once as the folder itself and once as the
    // parent of one.
    std::ofstream(root / "plain-file") << "x";
    struct Case {
        std::string path;
        std::optional<std::string> reason;  // nullopt: usable
    };
    // The first case has three levels to create. The second names the same folder with a slash at
    // the end, so it meets one that exists by then. For "plain-file/sync" the reason names
    // plain-file, the part that is in the way, and not the whole path that was asked for.
    const Case cases[] = {
        {(root / "new" / "deeper" / "sync").string(), std::nullopt},
        {(root / "new" / "deeper" / "sync").string() + "/", std::nullopt},
        {root.string(), std::nullopt},
        {"relative/sync", "the path is not absolute"},
        {"", "the path is not absolute"},
        {(root / "plain-file").string(),
         (root / "plain-file").string() + " is a file, not a folder"},
        {(root / "plain-file" / "sync").string(),
         (root / "plain-file").string() + " is a file, not a folder"},
    };
    for (const Case& c : cases) {
        const auto answer =
            harness.call("check_sync_folder", nlohmann::json{{"path", c.path}}.dump());
        if (!c.reason) {
            ASSERT_TRUE(answer) << c.path << ": " << answer.error();
            // A usable folder is answered with plain null. The folder has to exist afterwards,
            // since the check also creates it.
            EXPECT_EQ(*answer, nullptr);
            EXPECT_TRUE(fs::is_directory(c.path)) << c.path;
        } else {
            ASSERT_FALSE(answer) << c.path;
            EXPECT_EQ(answer.error(), "This folder cannot be used: " + *c.reason) << c.path;
        }
    }
    // The created folders are the user's alone, and the probe left nothing behind.
    struct stat info {};
    // The middle folder is looked at, so the mode is shown to hold for the parents made on the way
    // and not just for the last one. The mask 0777 leaves only the permission bits, and 0700 gives
    // them to the owner alone.
    ASSERT_EQ(::stat((root / "new" / "deeper").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::is_empty(root / "new" / "deeper" / "sync"));
    EXPECT_FALSE(fs::exists(root / "relative"));
}

TEST(CheckSyncFolder, AFolderTheUserCannotWriteIsRefused) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root may write anywhere";
    }
    CommandHarness harness;
    const fs::path locked = harness.home().root() / "locked";
    fs::create_directory(locked);
    // Reading and entering stay allowed and only writing is taken away, so the refusal has to come
    // from the attempt to write.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    // The first path fails as a folder that cannot be written to, the second because it would have
    // to be created inside it. Either way the message names the path that was asked for.
    for (const fs::path& path : {locked, locked / "sync"}) {
        EXPECT_EQ(harness.error("check_sync_folder", nlohmann::json{{"path", path}}.dump()),
                  "This folder cannot be used: permission denied for " +
                      (path == locked ? locked : locked / "sync").string());
    }
    // Gives the owner full rights again, so that no locked folder is left when the test ends.
    fs::permissions(locked, fs::perms::owner_all);
}

// Pausing, and Stop, mean now: a run whose downloads the server holds ends
// with its "Stopped" summary instead of waiting for them.
TEST(StopSync, PausingOrStopSyncEndsTheRunUnderWayAndNothingElse) {
    CommandHarness harness;
    // The answer tells whether there was a run to stop, so false is an ordinary result here and
    // not an error.
    EXPECT_EQ(harness.ok("stop_sync"), false) << "no run to stop";
    const auto server = start_dev_server();
    harness.sign_in(*server, (harness.home().root() / "sync").string());
    devserver::Faults silent;
    // The server takes the download requests but holds back the answers. That keeps the run busy
    // until it is stopped, without the test having to guess at timing.
    silent.stall_endpoint = "download";
    server->set_faults(silent);

    for (const std::string& how : {std::string{"set_sync_setting"}, std::string{"stop_sync"}}) {
        SCOPED_TRACE(how);
        // The downloads asked for in the first round would otherwise satisfy the wait below before
        // the new run had started.
        server->clear_requests();
        // trigger_sync answers when its run is over, so it goes straight to the dispatcher with a
        // promise. Waiting for it through harness.ok would block this thread, which has to send
        // the stop.
        std::promise<CommandAnswer> answered;
        auto run = answered.get_future();
        ASSERT_TRUE(harness.dispatcher().handle(CommandCall{
            .name = "trigger_sync",
            .args = nlohmann::json::object(),
            .bytes_payload = false,
            .respond = [&answered](CommandAnswer answer) { answered.set_value(std::move(answer)); },
        }));
        // The run is under way once the server holds one of its downloads.
        ASSERT_TRUE(eventually([&server] {
            for (const auto& request : server->requests()) {
                if (request.path.ends_with("/download")) {
                    return true;
                }
            }
            return false;
        }));
        if (how == "stop_sync") {
            EXPECT_EQ(harness.ok("stop_sync"), true);
        } else {
            // Pausing answers with the settings and not with whether a run was stopped; that the
            // run did end is seen from its own answer below.
            EXPECT_EQ(harness.ok("set_sync_setting",
                                 R"({"name":"sync_paused","value":true})")["sync_paused"],
                      true);
        }
        // Waits for the run to end. If the stop did not reach the held downloads, the test would
        // be stuck here for as long as they are.
        const CommandAnswer result = run.get();
        // A stopped run counts as a success with a summary. The downloads that were cut off are
        // not reported as errors, hence the 0 below.
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ((*result)["message"],
                  "Stopped \u2014 downloaded 0 file(s) (0 B) before stopping");
        EXPECT_EQ((*result)["errors"], 0);
        EXPECT_EQ(harness.ok("stop_sync"), false) << "the stopped run is over";
        // Takes the pause back, which would otherwise last into the next round. After stop_sync
        // the setting is false already, and this changes nothing.
        static_cast<void>(
            harness.ok("set_sync_setting", R"({"name":"sync_paused","value":false})"));
    }
    // Unpausing stops nothing, and the next run fetches everything.
    server->set_faults({});
    const auto whole = harness.ok("trigger_sync");
    EXPECT_EQ(whole["errors"], 0) << whole.dump();
    // The stopped runs each reported 0 files downloaded, so the full set of 12 is still to be
    // fetched and has to arrive in this one run.
    EXPECT_EQ(whole["files_downloaded"], 12) << whole.dump();
}

}  // namespace
}  // namespace zv::testing
