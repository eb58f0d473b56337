/*
 * Converts settings between typed values and the texts kept in the store's configuration. Reading
 * takes the stored text, or its absence, and lets the row's type and fallback decide the value;
 * the typed readers then pick out the alternative they want. Writing goes by the value given and
 * deletes the key where absence is the stored form.
 */
#include "store/settings_table.h"

#include <utility>

#include "store/stored_decimal.h"

namespace zv {
namespace {

SettingValue fallback_value(const SettingRow& row) {
    return std::visit([](auto plain) { return SettingValue{plain}; }, row.fallback);
}

}  // namespace

const SettingRow* find_changed_at_once(std::string_view key) {
    for (const SettingRow& row : settings_table) {
        if (row.changed_at_once && row.key == key) {
            return &row;
        }
    }
    return nullptr;
}

SettingValue read_setting(const SettingRow& row, const std::optional<std::string>& text) {
    // Must come before the fallback is used: a text row's fallback is nullptr, which would
    // otherwise come back as "automatic" instead of an empty text.
    if (row.type == SettingType::text) {
        return text.value_or(std::string{});
    }
    if (!text) {
        return fallback_value(row);
    }
    if (row.type == SettingType::flag) {
        const bool* fallback = std::get_if<bool>(&row.fallback);
        const bool usual = fallback != nullptr && *fallback;
        // With a usual value of true, "false" reads as false, while "true", "FALSE" and damaged
        // text all read as true.
        return *text == flag_text(!usual) ? !usual : usual;
    }
    if (const auto count = read_stored_decimal<std::uint32_t>(*text)) {
        return *count;
    }
    return fallback_value(row);
}

SettingValue read_setting(LocalDb& db, const SettingRow& row) {
    return read_setting(row, get_config(db, row.key));
}

bool read_flag_setting(LocalDb& db, const SettingRow& row) {
    const SettingValue value = read_setting(db, row);
    const bool* on = std::get_if<bool>(&value);
    return on != nullptr && *on;
}

std::optional<std::uint32_t> read_count_setting(LocalDb& db, const SettingRow& row) {
    const SettingValue value = read_setting(db, row);
    if (const auto* count = std::get_if<std::uint32_t>(&value)) {
        return *count;
    }
    return std::nullopt;
}

std::string read_text_setting(LocalDb& db, const SettingRow& row) {
    SettingValue value = read_setting(db, row);
    if (auto* text = std::get_if<std::string>(&value)) {
        return std::move(*text);
    }
    return {};
}

std::string_view flag_text(bool on) {
    return on ? "true" : "false";
}

std::expected<void, std::string> write_setting(LocalDb& db, const SettingRow& row,
                                               const SettingValue& value) {
    // The alternative held in `value`, not row.type, picks the stored form.
    if (const auto* on = std::get_if<bool>(&value)) {
        return set_config(db, row.key, flag_text(*on));
    }
    if (const auto* count = std::get_if<std::uint32_t>(&value)) {
        return set_config(db, row.key, std::to_string(*count));
    }
    if (const auto* text = std::get_if<std::string>(&value); text != nullptr && !text->empty()) {
        return set_config(db, row.key, *text);
    }
    // Reached by nullptr and by an empty text. With the key gone the row reads as its fallback, so
    // keep_last given nullptr reads as 3 afterwards.
    return delete_config(db, row.key);
}

}  // namespace zv
