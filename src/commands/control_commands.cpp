/*
 * Serves the settings that take effect at once, the check of a sync folder and the stop of a run.
 * A change is looked up by name in the settings table, and the row found decides how its value is
 * decoded, checked and stored. Two keys have an effect of their own, one before the write and one
 * after it. Reading and changing answer with the same object, taken from the store.
 */
#include "commands/control_commands.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "commands/command_args.h"
#include "store/settings_table.h"
#include "store/store_paths.h"
#include "sync/sync_folder_check.h"

namespace zv {
namespace {

// The alternative held decides the JSON type: true becomes a boolean, 250 a number and nullptr a
// null.
nlohmann::ordered_json setting_json(const SettingValue& value) {
    return std::visit([](auto plain) { return nlohmann::ordered_json(plain); }, value);
}

// The ordered JSON type keeps members as they were inserted, hence in table order; the library's
// default object would sort them by key.
nlohmann::ordered_json settings_json(LocalDb& db) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const SettingRow& row : settings_table) {
        if (row.changed_at_once) {
            out[std::string(row.key)] = setting_json(read_setting(db, row));
        }
    }
    return out;
}

// A count's value; null asks for the automatic value again where the row has one.
std::expected<SettingValue, std::string> decode_count(const SettingRow& row,
                                                      const CommandArgs& args) {
    // A fallback of nullptr marks a row with an automatic value, where null is allowed. The other
    // rows need a number of at least row.least: with a least of 5, a 3 is refused and a 5 passes.
    if (!std::holds_alternative<std::nullptr_t>(row.fallback)) {
        auto count = args.u32("value");
        // Looks at the bound only when a count was decoded, so that a decoding failure reaches its
        // own text below.
        if (count && *count < row.least) {
            return std::unexpected(
                "invalid args `value` for command `set_sync_setting`: invalid "
                "value: integer `" +
                std::to_string(*count) + "`, expected at least " + std::to_string(row.least));
        }
        if (!count) {
            return std::unexpected(std::move(count.error()));
        }
        return SettingValue{*count};
    }
    const auto count = args.nullable_u32("value");
    if (!count) {
        return std::unexpected(count.error());
    }
    const std::optional<std::uint32_t>& given = *count;
    if (given.has_value()) {
        return SettingValue{given.value()};
    }
    return SettingValue{nullptr};
}

// The call's value for `row`, or the decoding failure.
std::expected<SettingValue, std::string> decode_value(const SettingRow& row,
                                                      const CommandArgs& args) {
    // No default case, so that a compiler warning on unhandled enumerators points here when a
    // setting type is added. Text leaves the switch and is handled after it.
    switch (row.type) {
        case SettingType::flag:
            return args.boolean("value");
        case SettingType::count:
            return decode_count(row, args);
        case SettingType::text:
            break;
    }
    auto text = args.text("value");
    if (!text) {
        return std::unexpected(text.error());
    }
    // A row without a check accepts whatever text decodes.
    if (row.check_text != nullptr) {
        if (auto usable = row.check_text(*text); !usable) {
            return std::unexpected(usable.error());
        }
    }
    return SettingValue{std::move(*text)};
}

}  // namespace

CommandAnswer check_sync_folder(const CommandServices& /*services*/, const CommandCall& call) {
    const CommandArgs args(call.args, call.bytes_payload, "check_sync_folder");
    const auto path = args.text("path");
    if (!path) {
        return std::unexpected(path.error());
    }
    // The command and the check are overloads of one name in this namespace; the single path
    // argument selects the check, not this function again.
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
    // The row gives the type of the value, so the name has to be resolved before `value` can be
    // decoded.
    const SettingRow* row = find_changed_at_once(*name);
    if (row == nullptr) {
        return std::unexpected("Unknown setting: " + *name);
    }
    const auto value = decode_value(*row, args);
    if (!value) {
        return std::unexpected(value.error());
    }
    // Opened before the autostart entry is touched, so a store that cannot be opened fails the
    // call while the entry is still as it was.
    auto db = open_db(services.folders);
    if (!db) {
        return std::unexpected(db.error());
    }
    // Without an autostart service the setting is stored and nothing else happens.
    if (row->key == setting::start_at_login.key && services.autostart != nullptr) {
        // The entry on disk comes first: the stored setting never claims an
        // autostart that could not be written.
        const bool* on = std::get_if<bool>(&*value);
        const auto applied =
            on != nullptr && *on ? services.autostart->enable() : services.autostart->disable();
        if (!applied) {
            return std::unexpected(applied.error());
        }
    }
    const auto written = write_setting(*db, *row, *value);
    if (!written) {
        return std::unexpected(written.error());
    }
    // std::get throws when the variant holds another type, so the get_if test must come first. A
    // change to false starts no run here.
    if (row->key == setting::sync_paused.key && std::get_if<bool>(&*value) != nullptr &&
        std::get<bool>(*value)) {
        // Pausing means now: the run under way ends too, keeping what it fetched.
        services.sync.stop();
    }
    if (services.setting_changed) {
        services.setting_changed(row->key);
    }
    return settings_json(*db);
}

CommandAnswer stop_sync(const CommandServices& services, const CommandCall& /*call*/) {
    return nlohmann::ordered_json(services.sync.stop());
}

}  // namespace zv
