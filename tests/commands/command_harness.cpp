/*
 * Runs commands through a real dispatcher and thread pool for tests and waits for each answer. The
 * helpers form layers: ok and error build on call, call on dispatch, which parses the argument
 * text, and dispatch on dispatch_json, which makes the call and blocks on a future. Served calls
 * and answers are counted separately and compared when the harness is destroyed. Free functions
 * supply a reference server and inspect its requests.
 */
#include "command_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <utility>

#include "commands/args_json.h"
#include "store/store_paths.h"
#include "sync/sync_run.h"

namespace zv::testing {

// Const to match the FolderOpener interface, so the recorded paths and their mutex are mutable.
// The path is stored before the failure check, so a failed attempt is recorded as well.
std::expected<void, std::string> FakeFolderOpener::open(const std::string& path) const {
    const std::lock_guard lock(mutex_);
    opened_.push_back(path);
    if (failure) {
        return std::unexpected(*failure);
    }
    return {};
}

std::vector<std::string> FakeFolderOpener::opened() const {
    const std::lock_guard lock(mutex_);
    return opened_;
}

CommandHarness::CommandHarness() {
    // The environment is read now, after the home was redirected.
    SyncEnvironment env = system_sync_environment();
    // The callback holds a pointer to the harness, which works because the harness cannot be
    // copied and its log members are declared before sync_, so they outlive it. The line is copied
    // into a string, as the view may not stay valid.
    env.log = [this](std::string_view line) {
        const std::lock_guard lock(log_mutex_);
        log_lines_.emplace_back(line);
    };
    // The coordinator and the pool must exist before the dispatcher, which is built from
    // references to them.
    sync_ = std::make_unique<SyncCoordinator>(std::move(env));
    pool_ = make_thread_pool_executor(2);
    dispatcher_ = std::make_unique<Dispatcher>(CommandServices{
        .folders = system_known_folders(),
        .sync = *sync_,
        .folder_opener = opener_,
        .executor = *pool_,
        .http = {},
    });
}

// Takes things down in reverse: the dispatcher first, then the pool, while the coordinator lives
// on until the members are destroyed. The counts are final only once the pool is gone.
CommandHarness::~CommandHarness() {
    dispatcher_.reset();
    pool_.reset();  // finishes every task, so every answer has been given
    EXPECT_EQ(answers_->load(), served_calls_.load()) << "a served call was not answered once";
}

Served CommandHarness::dispatch_json(std::string_view name, nlohmann::json args,
                                     bool bytes_payload) {
    // Shared with the responder, which may still run after this function has given up waiting.
    auto answered = std::make_shared<std::promise<CommandAnswer>>();
    auto future = answered->get_future();
    // A copy of the shared pointer lets the responder count without holding the harness itself.
    auto answers = answers_;
    Served result;
    result.served = dispatcher_->handle(CommandCall{
        .name = std::string(name),
        .args = std::move(args),
        .bytes_payload = bytes_payload,
        .respond =
            [answered, answers](CommandAnswer answer) {
                // Counted before set_value, which throws on a second answer; the extra answer is
                // thus in the count too.
                answers->fetch_add(1);
                try {
                    answered->set_value(std::move(answer));
                } catch (const std::future_error&) {
                    ADD_FAILURE() << "a call was answered twice";
                }
            },
    });
    // An unserved call leaves before it is counted, so the destructor expects no answer for it.
    if (!result.served) {
        return result;
    }
    ++served_calls_;
    // A zero wait only polls. A quick pool task may also be ready by now, so true does not prove
    // that the answer was given inside handle.
    result.answered_before_return =
        future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    // A generous bound so that a lost answer fails the test instead of hanging it.
    if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        ADD_FAILURE() << "no answer to " << name;
        return result;
    }
    result.answer = future.get();
    return result;
}

Served CommandHarness::dispatch(std::string_view name, std::string_view args_json,
                                bool bytes_payload) {
    auto args = read_args_json(args_json);
    // Refused text never reaches the dispatcher; the returned Served looks like an unserved call.
    if (!args) {
        ADD_FAILURE() << "arguments refused before the call: " << args.error();
        return Served{};
    }
    return dispatch_json(name, std::move(*args), bytes_payload);
}

CommandAnswer CommandHarness::call(std::string_view name, std::string_view args_json) {
    Served served = dispatch(name, args_json);
    if (!served.served || !served.answer) {
        ADD_FAILURE() << name << " was not served or not answered";
        return std::unexpected("<no answer>");
    }
    return std::move(*served.answer);
}

nlohmann::ordered_json CommandHarness::ok(std::string_view name, std::string_view args_json) {
    CommandAnswer answer = call(name, args_json);
    if (!answer) {
        ADD_FAILURE() << name << " failed: " << answer.error();
        return nullptr;
    }
    return std::move(*answer);
}

std::string CommandHarness::error(std::string_view name, std::string_view args_json) {
    CommandAnswer answer = call(name, args_json);
    if (answer) {
        ADD_FAILURE() << name << " succeeded: " << answer->dump();
        return "";
    }
    return std::move(answer.error());
}

void CommandHarness::sign_in(const devserver::DevServer& server, std::string_view sync_path) {
    nlohmann::json args = {{"serverUrl", server.base_url()},
                           {"username", "demo"},
                           {"password", "demo-password"},
                           {"syncPath", sync_path},
                           {"intervalMinutes", 15}};
    const Served served = dispatch_json("save_app_config", std::move(args));
    // ASSERT_TRUE leaves only this function, so the calling test goes on after a failed sign-in.
    ASSERT_TRUE(served.answer && served.answer->has_value())
        << (served.answer ? served.answer->error() : "no answer");
}

LocalDb CommandHarness::open_store() const {
    auto db = LocalDb::open(db_path());
    // There is no LocalDb to return on failure, so the error is reported and the process ends.
    if (!db) {
        ADD_FAILURE() << db.error();
        std::abort();
    }
    return std::move(*db);
}

bool CommandHarness::db_exists() const {
    // Looks for the file without opening the store, since opening would create it.
    return std::filesystem::exists(home_.db_file());
}

std::vector<std::string> CommandHarness::sync_log_lines() const {
    const std::lock_guard lock(log_mutex_);
    return log_lines_;
}

std::unique_ptr<devserver::DevServer> start_dev_server() {
    devserver::Config config;
    // The fixed seed and small sizes keep the data set the same for each server started here.
    config.data = devserver::generate_data_set(devserver::DataSetShape{
        .seed = 7,
        .servers = 3,
        .apps_per_server = 2,
        .days = 2,
        .versions_per_day = 1,
        .min_file_size = 16,
        .max_file_size = 2048,
        .last_day = std::nullopt,
    });
    auto server = devserver::DevServer::start(std::move(config));
    if (!server) {
        ADD_FAILURE() << server.error();
        std::abort();
    }
    return std::move(*server);
}

std::vector<devserver::RequestRecord> requests_to(const devserver::DevServer& server,
                                                  std::string_view endpoint) {
    const std::string path = "/api/v1/desktop/" + std::string(endpoint);
    std::vector<devserver::RequestRecord> matching;
    for (auto& request : server.requests()) {
        // The whole path must match, so endpoint is given without a leading slash.
        if (request.path == path) {
            matching.push_back(std::move(request));
        }
    }
    return matching;
}

// Takes ordered_json because it keeps insertion order, whereas plain json would give the keys
// sorted.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) {
        keys.push_back(item.key());
    }
    return keys;
}

}  // namespace zv::testing
