#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "api/http_options.h"
#include "commands/desktop_autostart.h"
#include "commands/executor.h"
#include "platform/autostart.h"
#include "platform/folder_opener.h"
#include "platform/known_folders.h"
#include "sync/sync_coordinator.h"

namespace zv {

// One answer to a call: a JSON value on success, the error text on failure.
using CommandAnswer = std::expected<nlohmann::ordered_json, std::string>;

// Accepts exactly one answer. May be called from any thread; the caller of the
// dispatcher decides how to carry it back.
using Responder = std::function<void(CommandAnswer)>;

// A call from the page.
struct CommandCall {
    std::string name;
    // The arguments object. A payload that is not an object counts as an object
    // without keys. Transports that receive it as text read it with
    // read_args_json (commands/args_json.h), whose bounds every call then keeps.
    nlohmann::json args = nlohmann::json::object();
    // The transport handed over raw bytes instead of JSON.
    bool bytes_payload = false;
    Responder respond;
};

// What the commands need from the process around them. All references must
// outlive the dispatcher.
struct CommandServices {
    const KnownFolders& folders;
    SyncCoordinator& sync;
    const FolderOpener& folder_opener;
    Executor& executor;
    HttpOptions http;
    // Called after save_app_config has stored new settings, on the thread that
    // ran it (so the background loop can take a new interval at once); may be empty.
    std::function<void()> config_saved = {};
    // Writes and removes the entry that starts the desktop program at login,
    // wherever the command runs (the window, zorvane-invoke); null only where
    // there is none (the setting is then only stored).
    const Autostart* autostart = &desktop_autostart();
    // Told the key of a setting that set_sync_setting changed, on the thread
    // of that command; may be empty.
    std::function<void(std::string_view)> setting_changed = {};
};

// A command the dispatcher serves, and whether it answers inline (before
// handle returns) or from the executor.
struct ServedCommand {
    std::string_view name;
    bool runs_inline = false;
};

// Every command the dispatcher serves, in the order of its table; the one list
// of names (for tools and tests that go through them all). Thread-safe (constant).
[[nodiscard]] std::span<const ServedCommand> served_commands();

// Routes calls to the commands: the twelve the page is built on,
// get_sync_failures and get_sync_problems (the failure lines a logged run kept,
// as they are and grouped by cause), the Local Files search and its count
// (commands/file_search_commands.h), the settings that apply at once
// (commands/control_commands.h), the check of the local copies, the check of
// whether each backup could be restored (commands/restorable_commands.h) and
// the check of a connection that failed (commands/connection_check_commands.h).
//
// Inline commands (get_app_config, get_synced_files, get_sync_log, get_sync_failures,
// get_sync_problems, get_sync_status, get_disk_usage, find_synced_files,
// get_local_servers, get_sync_settings, stop_sync) answer before handle returns; the
// others are posted to the executor and answer from there. Thread-safe.
class Dispatcher {
  public:
    explicit Dispatcher(CommandServices services);

    // True when the name is one of the commands: the call is then
    // answered exactly once. False for any other name: nothing runs and the
    // responder is not called (the transport answers "Command {} not found").
    [[nodiscard]] bool handle(CommandCall call);

  private:
    CommandServices services_;
};

}  // namespace zv
