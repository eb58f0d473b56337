/*
 * Checks how settings travel between stored text and typed values, and that the table describing
 * them is consistent. One test feeds texts straight to read_setting, and another sends values
 * through write_setting, looks at the raw text with get_config and reads them back. Values are
 * compared by way of shown, which also makes failures readable. The last test walks settings_table
 * itself and holds find_changed_at_once to what each row says.
 */
#include "store/settings_table.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "store_fixture.h"

namespace zv {
namespace {

class SettingsTableTest : public testing::StoreTest {};

// Gives each kind of value a distinct text: the string true comes out in quotes, the flag true
// without them. Whatever is not a flag, count or string is shown as automatic, which here is
// nullptr.
std::string shown(const SettingValue& value) {
    if (const auto* on = std::get_if<bool>(&value)) {
        return *on ? "true" : "false";
    }
    if (const auto* count = std::get_if<std::uint32_t>(&value)) {
        return std::to_string(*count);
    }
    if (const auto* text = std::get_if<std::string>(&value)) {
        return '"' + *text + '"';
    }
    return "automatic";
}

// A damaged or foreign value never changes what a setting does: a flag moves
// away from its usual state only for the exact stored text of the other state,
// a count only for digits that fit.
TEST(SettingReaders, OnlyAnExactValueMovesASettingFromItsFallback) {
    struct Case {
        const SettingRow& row;
        std::optional<std::string> text;
        SettingValue want;
    };
    // A count whose fallback is nullptr instead of a number. It is declared before the cases
    // because Case holds rows by reference.
    const SettingRow automatic{"automatic_count", SettingType::count, nullptr, true, ""};
    // For counts, 4294967295 is the largest that fits in 32 bits, and one more falls back to 0. A
    // single leading plus is accepted, but a space, a second plus, a minus or a fraction is not.
    // With the automatic row a stored 0 stays the number 0, so it is kept apart from automatic.
    const Case cases[] = {
        {setting::sync_paused, std::nullopt, false},
        {setting::sync_paused, "true", true},
        {setting::sync_paused, "false", false},
        {setting::sync_paused, "TRUE", false},
        {setting::sync_paused, "1", false},
        {setting::sync_paused, "", false},
        {setting::verify_downloads, std::nullopt, true},
        {setting::verify_downloads, "false", false},
        {setting::verify_downloads, "False", true},
        {setting::verify_downloads, "0", true},
        {setting::verify_downloads, "", true},
        {setting::notify_sync_changes, "false", false},
        {setting::notify_sync_changes, "no", true},
        {setting::download_limit_kib, std::nullopt, std::uint32_t{0}},
        {setting::download_limit_kib, "512", std::uint32_t{512}},
        {setting::download_limit_kib, "+64", std::uint32_t{64}},
        {setting::download_limit_kib, "4294967295", std::uint32_t{4294967295U}},
        {setting::download_limit_kib, "4294967296", std::uint32_t{0}},
        {setting::download_limit_kib, "-5", std::uint32_t{0}},
        {setting::download_limit_kib, "1.5", std::uint32_t{0}},
        {setting::download_limit_kib, " 5", std::uint32_t{0}},
        {setting::download_limit_kib, "++5", std::uint32_t{0}},
        {setting::download_limit_kib, "", std::uint32_t{0}},
        {automatic, std::nullopt, nullptr},
        {automatic, "0", std::uint32_t{0}},
        {automatic, "2048", std::uint32_t{2048}},
        {automatic, "lots", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.row.key) + " stored as " + c.text.value_or("(absent)"));
        EXPECT_EQ(shown(read_setting(c.row, c.text)), shown(c.want));
        // shown ends in one catch-all text, so the index is compared too, to prove that both hold
        // the same kind of value.
        EXPECT_EQ(read_setting(c.row, c.text).index(), c.want.index());
    }
}

TEST_F(SettingsTableTest, EachValueIsStoredInTheFormItIsReadBackFrom) {
    const SettingRow automatic{"automatic_count", SettingType::count, nullptr, true, ""};
    struct Case {
        const SettingRow& row;
        SettingValue value;
        std::optional<std::string> stored;
    };
    // The cases share one store and their order matters: automatic_count is 7 before nullptr is
    // written, and the ping URL is set before it is emptied, so the absent text proves that the
    // earlier value was removed.
    const Case cases[] = {
        {setting::sync_paused, true, "true"},
        {setting::sync_paused, false, "false"},
        {setting::verify_downloads, false, "false"},
        {setting::download_limit_kib, std::uint32_t{4294967295U}, "4294967295"},
        {setting::download_limit_kib, std::uint32_t{0}, "0"},
        {automatic, std::uint32_t{7}, "7"},
        {automatic, nullptr, std::nullopt},  // back to the agent's own choice
        {setting::health_ping_url, std::string("https://hc.example/p"), "https://hc.example/p"},
        {setting::health_ping_url, std::string(), std::nullopt},  // "" is no address at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.row.key) + " = " + shown(c.value));
        ASSERT_TRUE(write_setting(db(), c.row, c.value));
        EXPECT_EQ(get_config(db(), c.row.key), c.stored);
        // For the two values stored as nothing, this passes only because the row's fallback equals
        // what was written: nullptr for the count, an empty string for the URL.
        EXPECT_EQ(shown(read_setting(db(), c.row)), shown(c.value));
    }
}

TEST(SettingsTable, KeysAndArgumentsNameOneSettingEach) {
    std::set<std::string_view> keys;
    std::set<std::string_view> arguments;
    for (const SettingRow& row : settings_table) {
        EXPECT_TRUE(keys.insert(row.key).second) << row.key;
        // Rows may share an empty save_argument, so only the others must be unique.
        if (!row.save_argument.empty()) {
            EXPECT_TRUE(arguments.insert(row.save_argument).second) << row.save_argument;
        }
        // A flag falls back to on or off; a count to a number or to automatic.
        EXPECT_EQ(row.type == SettingType::flag, std::holds_alternative<bool>(row.fallback))
            << row.key;
        if (row.changed_at_once) {
            // Compares addresses, so the lookup must return the table's own row and not a copy;
            // row is a reference for the same reason.
            EXPECT_EQ(find_changed_at_once(row.key), &row);
        } else {
            EXPECT_EQ(find_changed_at_once(row.key), nullptr);
        }
    }
    // Asked for by name, since the loop would accept these keys if a row marked changed_at_once
    // were ever added for them.
    EXPECT_EQ(find_changed_at_once("server_url"), nullptr);
    EXPECT_EQ(find_changed_at_once("desktop_token"), nullptr);
}

}  // namespace
}  // namespace zv
