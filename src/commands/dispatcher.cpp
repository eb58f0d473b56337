#include "commands/dispatcher.h"

#include <array>
#include <exception>
#include <utility>

#include "commands/connection_check_commands.h"
#include "commands/connection_commands.h"
#include "commands/control_commands.h"
#include "commands/feed_commands.h"
#include "commands/file_search_commands.h"
#include "commands/local_copy_commands.h"
#include "commands/local_data_commands.h"
#include "commands/restorable_commands.h"
#include "commands/retention_commands.h"
#include "commands/server_commands.h"
#include "commands/version_commands.h"

namespace zv {
namespace {

using CommandBody = CommandAnswer (*)(const CommandServices&, const CommandCall&);

struct CommandEntry {
    std::string_view name;
    bool runs_inline;
    CommandBody body;
};

// The only names served: the twelve commands of the page; get_sync_failures,
// get_sync_problems and get_failed_files, which tell why a logged run had
// errors (line by line, grouped by cause, and file by file); the Local Files page's search, the
// count of its matches and its list of servers with local files; the settings that apply at once;
// the check of the local copies and of whether each backup could be restored; the check of a
// connection that failed, for its hint; the watch on the backup feeds; the versions of a feed,
// to find and restore any of them; and the stop of the run under way. Inline commands read the
// local store (or only set the stop) and are quick; everything that may wait on the network, a
// sync run or another program runs on the executor.
constexpr std::array<CommandEntry, 29> command_table{{
    {"authenticate", false, &authenticate},
    {"save_app_config", false, &save_app_config},
    {"get_app_config", true, &get_app_config},
    {"disconnect", false, &disconnect},
    {"get_synced_files", true, &get_synced_files},
    {"get_sync_log", true, &get_sync_log},
    {"get_sync_failures", true, &get_sync_failures},
    {"get_sync_problems", true, &get_sync_problems},
    {"get_failed_files", true, &get_failed_files},
    {"find_synced_files", true, &find_synced_files},
    {"count_found_files", false, &count_found_files},
    {"get_local_servers", true, &get_local_servers},
    {"get_sync_status", true, &get_sync_status},
    {"get_disk_usage", true, &get_disk_usage},
    {"open_folder", false, &open_folder},
    {"fetch_stats", false, &fetch_stats},
    {"fetch_servers", false, &fetch_servers},
    {"trigger_sync", false, &trigger_sync},
    {"get_sync_settings", true, &get_sync_settings},
    {"set_sync_setting", false, &set_sync_setting},
    {"check_sync_folder", false, &check_sync_folder},
    {"verify_local_files", false, &verify_local_files},
    {"check_restorable", false, &check_restorable},
    {"check_connection", false, &check_connection},
    {"get_backup_feeds", false, &get_backup_feeds},
    {"get_versions", false, &get_versions},
    {"save_version_copy", false, &save_version_copy_command},
    {"preview_retention", false, &preview_retention},
    {"stop_sync", true, &stop_sync},
}};

constexpr auto served_command_list = [] {
    std::array<ServedCommand, command_table.size()> served{};
    for (std::size_t i = 0; i < command_table.size(); ++i) {
        served[i] = ServedCommand{command_table[i].name, command_table[i].runs_inline};
    }
    return served;
}();

const CommandEntry* find_command(std::string_view name) {
    for (const CommandEntry& entry : command_table) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

// The one place a responder is called, and it is taken out of the call first,
// so a served call gets exactly one answer.
void run_and_answer(const CommandEntry& entry, const CommandServices& services, CommandCall& call) {
    const Responder respond = std::exchange(call.respond, nullptr);
    CommandAnswer answer;
    try {
        answer = entry.body(services, call);
    } catch (const std::exception&) {
        // Bodies report failures as values; this only catches what escapes a
        // library (an allocation failure, say), so the call still gets its answer.
        answer = std::unexpected("Unknown error");
    }
    if (respond) {
        respond(std::move(answer));
    }
}

}  // namespace

std::span<const ServedCommand> served_commands() {
    return served_command_list;
}

Dispatcher::Dispatcher(CommandServices services) : services_(std::move(services)) {}

bool Dispatcher::handle(CommandCall call) {
    const CommandEntry* entry = find_command(call.name);
    if (entry == nullptr) {
        return false;
    }
    if (entry->runs_inline) {
        run_and_answer(*entry, services_, call);
        return true;
    }
    // The task owns the call; it needs the dispatcher only for the services,
    // which it copies (their referents outlive the dispatcher).
    services_.executor.post(
        [entry, services = services_, owned = std::make_shared<CommandCall>(std::move(call))] {
            run_and_answer(*entry, services, *owned);
        });
    return true;
}

}  // namespace zv
