/*
 * Works out what the retention policy would remove and keep, and answers both lists without
 * applying them. The policy is the stored one with the call's arguments laid over it in memory. It
 * goes with the configured server's origin and the current time into the plan, which is then
 * compared with the files on disk before it is written as JSON.
 */
#include "commands/retention_commands.h"

#include <array>
#include <chrono>
#include <optional>
#include <string>

#include "commands/command_args.h"
#include "store/config.h"
#include "store/records.h"
#include "store/settings_table.h"
#include "store/store_paths.h"
#include "sync/retention_removal.h"

namespace zv {
namespace {

// Used both for CommandArgs and for the range failure below, so that the two kinds of argument
// failure name the same command.
constexpr std::string_view command_name = "preview_retention";

nlohmann::ordered_json entries_json(const std::vector<RetentionEntry>& entries) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const RetentionEntry& entry : entries) {
        nlohmann::ordered_json item;
        item["id"] = entry.id;
        item["version_id"] = entry.version_id;
        item["local_path"] = entry.local_path;
        item["file_size"] = entry.file_size;
        item["reason"] = entry.reason;
        out.push_back(std::move(item));
    }
    return out;
}

// The stored policy with the call's unsaved values over it.
std::expected<RetentionSettings, std::string> previewed_settings(const CommandArgs& args,
                                                                 RetentionSettings settings) {
    // The result has two layers: the outer one fails for a bad argument, the inner one is empty
    // when none was given. Hence the second test and the double dereference below.
    const auto enabled = args.optional_bool(setting::retention_enabled.key);
    if (!enabled) {
        return std::unexpected(enabled.error());
    }
    if (*enabled) {
        settings.enabled = **enabled;
    }
    // Each row brings its own key and least value, so one loop reads and checks the five counts.
    // The pointers lead into settings, which is this function's own copy, so the stored policy
    // stays untouched.
    const std::array<std::pair<const SettingRow*, std::uint32_t*>, 5> counts{{
        {&setting::keep_last, &settings.keep_last},
        {&setting::keep_daily, &settings.keep_daily},
        {&setting::keep_weekly, &settings.keep_weekly},
        {&setting::keep_monthly, &settings.keep_monthly},
        {&setting::max_folder_mib, &settings.max_folder_mib},
    }};
    for (const auto& [row, field] : counts) {
        const auto given = args.optional_u32(row->key);
        if (!given) {
            return std::unexpected(given.error());
        }
        if (!*given) {
            continue;
        }
        // A value below the row's least is refused, not raised to it: with a least of 1, a given 0
        // ends the call.
        if (**given < row->least) {
            return std::unexpected("invalid args `" + std::string(row->key) + "` for command `" +
                                   std::string(command_name) + "`: invalid value: integer `" +
                                   std::to_string(**given) + "`, expected at least " +
                                   std::to_string(row->least));
        }
        *field = **given;
    }
    return settings;
}

}  // namespace

CommandAnswer preview_retention(const CommandServices& services, const CommandCall& call) {
    const CommandArgs args(call.args, call.bytes_payload, command_name);
    auto db = open_db(services.folders);
    if (!db) {
        return std::unexpected(db.error());
    }
    // Done before the server is looked up, so a bad argument is reported even when no server is
    // configured.
    const auto settings = previewed_settings(args, read_retention_settings(*db));
    if (!settings) {
        return std::unexpected(settings.error());
    }
    nlohmann::ordered_json out;
    const auto server_url = get_config(*db, config_key::server_url);
    if (!server_url || server_url->empty()) {
        out["remove"] = nlohmann::ordered_json::array();
        out["keep"] = nlohmann::ordered_json::array();
        return out;
    }
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    auto plan = plan_stored_retention(*db, server_origin(*server_url), *settings, now);
    if (!plan) {
        return std::unexpected(std::move(plan.error()));
    }
    const std::string sync_folder = get_config(*db, config_key::sync_path)
                                        .value_or(services.sync.environment().default_sync_path);
    // Takes the plan by reference and has to run before the lists are written, or files held back
    // as changed would still be shown under remove.
    hold_changed_files(system_env(), sync_folder, *plan);
    out["remove"] = entries_json(plan->remove);
    out["keep"] = entries_json(plan->keep);
    return out;
}

}  // namespace zv
