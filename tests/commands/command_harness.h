#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/executor.h"
#include "devserver/dev_server.h"
#include "platform/folder_opener.h"
#include "store/local_db.h"
#include "support/scoped_data_folders.h"
#include "sync/sync_coordinator.h"

namespace zv::testing {

// Records the paths it is asked to open; fails with `failure` when set.
class FakeFolderOpener final : public FolderOpener {
  public:
    [[nodiscard]] std::expected<void, std::string> open(const std::string& path) const override;

    [[nodiscard]] std::vector<std::string> opened() const;
    std::optional<std::string> failure;

  private:
    mutable std::mutex mutex_;
    mutable std::vector<std::string> opened_;
};

// The parts of a served call that tests look at.
struct Served {
    bool served = false;
    // Set when the responder had already been called by the time handle returned.
    bool answered_before_return = false;
    std::optional<CommandAnswer> answer;
};

// A dispatcher over a temporary home (HOME, XDG_* redirected), the real thread
// pool, a sync coordinator on that home, and a fake folder opener. Counts every
// answer so a second answer to one call is caught when the harness ends.
class CommandHarness {
  public:
    CommandHarness();
    ~CommandHarness();
    CommandHarness(const CommandHarness&) = delete;
    CommandHarness& operator=(const CommandHarness&) = delete;

    // Calls `name` with `args` (JSON text, read as the transports read it:
    // read_args_json; text it refuses fails the test) and
    // waits for its one answer. An unserved call gives served = false, no answer.
    Served dispatch(std::string_view name, std::string_view args_json = "{}",
                    bool bytes_payload = false);
    Served dispatch_json(std::string_view name, nlohmann::json args, bool bytes_payload = false);

    // The answer of a served call; records a test failure when it is not served.
    CommandAnswer call(std::string_view name, std::string_view args_json = "{}");
    // The success value; records a test failure (and gives null) on an error answer.
    nlohmann::ordered_json ok(std::string_view name, std::string_view args_json = "{}");
    // The error text; records a test failure (and gives "") on a success answer.
    std::string error(std::string_view name, std::string_view args_json = "{}");

    // Signs in against `server` with its credentials through save_app_config.
    void sign_in(const devserver::DevServer& server, std::string_view sync_path);

    // Opens the agent's local.db for seeding (creating it).
    [[nodiscard]] LocalDb open_store() const;
    [[nodiscard]] bool db_exists() const;

    [[nodiscard]] const ScopedDataFolders& home() const { return home_; }
    [[nodiscard]] FakeFolderOpener& folder_opener() { return opener_; }
    [[nodiscard]] Dispatcher& dispatcher() { return *dispatcher_; }
    [[nodiscard]] std::vector<std::string> sync_log_lines() const;

  private:
    ScopedDataFolders home_;
    FakeFolderOpener opener_;
    mutable std::mutex log_mutex_;
    std::vector<std::string> log_lines_;
    std::unique_ptr<SyncCoordinator> sync_;
    std::unique_ptr<Executor> pool_;
    std::unique_ptr<Dispatcher> dispatcher_;
    std::atomic<int> served_calls_{0};
    std::shared_ptr<std::atomic<int>> answers_ = std::make_shared<std::atomic<int>>(0);
};

// A reference server on 127.0.0.1 with a small generated data set
// (3 servers, 2 apps each, 2 days, 1 version a day: 12 versions).
[[nodiscard]] std::unique_ptr<devserver::DevServer> start_dev_server();

// The requests `server` received for `endpoint` (path after "/api/v1/desktop/").
[[nodiscard]] std::vector<devserver::RequestRecord> requests_to(const devserver::DevServer& server,
                                                                std::string_view endpoint);

// The keys of a JSON object, in their order.
[[nodiscard]] std::vector<std::string> keys_of(const nlohmann::ordered_json& object);

}  // namespace zv::testing
