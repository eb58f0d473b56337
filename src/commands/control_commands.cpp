#include "commands/control_commands.h"

#include <array>
#include <string>

#include "commands/command_args.h"
#include "store/config.h"
#include "store/control_settings.h"
#include "store/store_paths.h"
#include "sync/sync_folder_check.h"

namespace zv {
namespace {

enum class SettingKind { flag, kib_per_second };

struct SettingEntry {
    std::string_view key;
    SettingKind kind;
};

constexpr std::array<SettingEntry, 5> settings_table{{
    {config_key::sync_paused, SettingKind::flag},
    {config_key::download_limit_kib, SettingKind::kib_per_second},
    {config_key::close_to_tray, SettingKind::flag},
    {config_key::start_at_login, SettingKind::flag},
    {config_key::verify_downloads, SettingKind::flag},
}};

const SettingEntry* find_setting(std::string_view key) {
    for (const SettingEntry& entry : settings_table) {
        if (entry.key == key) {
            return &entry;
        }
    }
    return nullptr;
}

nlohmann::ordered_json settings_json(LocalDb& db) {
    const ControlSettings settings = read_control_settings(db);
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["sync_paused"] = settings.sync_paused;
    out["download_limit_kib"] = settings.download_limit_kib;
    out["close_to_tray"] = settings.close_to_tray;
    out["start_at_login"] = settings.start_at_login;
    out["verify_downloads"] = read_verify_downloads(get_config(db, config_key::verify_downloads));
    return out;
}

// The stored text of the call's value for `entry`, or the decoding failure.
std::expected<std::string, std::string> value_text(const SettingEntry& entry,
                                                   const CommandArgs& args) {
    if (entry.kind == SettingKind::kib_per_second) {
        const auto kib = args.u32("value");
        if (!kib) {
            return std::unexpected(kib.error());
        }
        return std::to_string(*kib);
    }
    const auto on = args.boolean("value");
    if (!on) {
        return std::unexpected(on.error());
    }
    return std::string(flag_text(*on));
}

}  // namespace

CommandAnswer check_sync_folder(const CommandServices& /*services*/, const CommandCall& call) {
    const CommandArgs args(call.args, call.bytes_payload, "check_sync_folder");
    const auto path = args.text("path");
    if (!path) {
        return std::unexpected(path.error());
    }
    const auto usable = zv::check_sync_folder(*path);
    if (!usable) {
        return std::unexpected(usable.error());
    }
    return nlohmann::ordered_json(nullptr);
}

CommandAnswer get_sync_settings(const CommandServices& services, const CommandCall& /*call*/) {
    auto db = open_db(services.folders);
    if (!db) {
        return std::unexpected(db.error());
    }
    return settings_json(*db);
}

CommandAnswer set_sync_setting(const CommandServices& services, const CommandCall& call) {
    const CommandArgs args(call.args, call.bytes_payload, "set_sync_setting");
    const auto name = args.text("name");
    if (!name) {
        return std::unexpected(name.error());
    }
    const SettingEntry* entry = find_setting(*name);
    if (entry == nullptr) {
        return std::unexpected("Unknown setting: " + *name);
    }
    const auto value = value_text(*entry, args);
    if (!value) {
        return std::unexpected(value.error());
    }
    auto db = open_db(services.folders);
    if (!db) {
        return std::unexpected(db.error());
    }
    if (entry->key == config_key::start_at_login && services.autostart != nullptr) {
        // The entry on disk comes first: the stored setting never claims an
        // autostart that could not be written.
        const auto applied =
            read_flag(*value) ? services.autostart->enable() : services.autostart->disable();
        if (!applied) {
            return std::unexpected(applied.error());
        }
    }
    const auto written = set_config(*db, entry->key, *value);
    if (!written) {
        return std::unexpected(written.error());
    }
    if (services.setting_changed) {
        services.setting_changed(entry->key);
    }
    return settings_json(*db);
}

}  // namespace zv
