#include "sync/destination.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "sync/partial_download_name.h"
#include "sync/sync_run.h"

namespace zv {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

TEST(FormatSize, UsesUnitsOf1024WithFixedDecimals) {
    const struct {
        std::int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {6000, "5.9 KB"},
        {1048575, "1024.0 KB"},  // rounding up does not move it to the next unit
        {1048576, "1.00 MB"},
        {5242880, "5.00 MB"},
        {1073741823, "1024.00 MB"},
        {1073741824, "1.00 GB"},
        {std::numeric_limits<std::int64_t>::max(), "8589934592.00 GB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
    }
}

TEST(SanitizeName, ReplacesOnlyTheNineReservedCharacters) {
    EXPECT_EQ(sanitize_name(R"(a\b/c:d*e?f"g<h>i|j)"), "a_b_c_d_e_f_g_h_i_j");
    // Dots, blanks, control characters and multi-byte characters stay; byte length stays.
    const std::string kept = " .. \t\x01 caf\xC3\xA9 ";
    EXPECT_EQ(sanitize_name(kept), kept);
    EXPECT_EQ(sanitize_name(""), "");
}

TEST(DateFolder, TakesTenBytesOnlyWhenTheyEndACharacter) {
    const struct {
        std::string created_at;
        std::string folder;
    } cases[] = {
        {"2024-05-01T10:00:00Z", "2024-05-01"},
        {"2024-05-01", "2024-05-01"},
        {"2024-5-1", "unknown-date"},
        {"", "unknown-date"},
        // A two-byte character spans bytes 9 and 10: the tenth byte ends nothing.
        {"2024-05-0\xC3\xA9T10", "unknown-date"},
        // A two-byte character ending exactly at the tenth byte is kept whole.
        {"2024-05-\xC3\xA9T10", "2024-05-\xC3\xA9"},
        {"../../../../etc/passwd", "../../../."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(date_folder(c.created_at), c.folder) << c.created_at;
    }
}

TEST(SafeComponent, DefusesEverythingThatLeavesTheFolder) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", "_"},
        {".", "_."},
        {"..", "_.."},
        {"...", "..."},
        {"/etc", "_etc"},
        {"a/../b", "a_.._b"},
        {"a\0b"s, "a_b"},
        {"C:", "C:"},  // a plain name on this platform
        {"normal.sql", "normal.sql"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safe_component(c.in), c.out) << c.in;
    }
}

TEST(DestinationPath, StaysInsideTheSyncFolder) {
    const struct {
        DestinationParts parts;
        std::string path;
    } cases[] = {
        {{"db01:prod", "web/api", "2024-05-01T10:00:00Z", "dump?.sql"},
         "/sync/db01_prod/web_api/2024-05-01/dump_.sql"},
        {{"..", "..", "../../../../etc/passwd", ".."}, "/sync/_../_../.._.._.._./_.."},
        {{"", "", "/etc/passwd", ""}, "/sync/_/_/_etc_passw/_"},
        {{".", ".", "C:/Windows/x", "a\0b"sv}, "/sync/_./_./C:_Windows/a_b"},
        {{"s", "a", "2024/05/01", "f"}, "/sync/s/a/2024_05_01/f"},
        {{"s", "a", "2024-5-1", "f"}, "/sync/s/a/unknown-date/f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(destination_path("/sync", c.parts), c.path) << c.path;
    }
}

TEST(DestinationPath, JoinsOntoAnyFolderForm) {
    const DestinationParts parts{"s", "a", "2024-05-01", "f"};
    EXPECT_EQ(destination_path("/sync/", parts), "/sync/s/a/2024-05-01/f");
    // An empty sync folder gives a path relative to the current folder.
    EXPECT_EQ(destination_path("", parts), "s/a/2024-05-01/f");
}

TEST(PartialDownloadName, NamesAreHiddenAndRecognised) {
    EXPECT_EQ(partial_download_name(42), ".zorvane-partial-42.tmp");
    EXPECT_TRUE(is_partial_download_name(partial_download_name(18446744073709551615ULL)));
    for (const char* other : {".zorvane-partial-.tmp", ".zorvane-partial-4x.tmp", "db.sql",
                              ".zorvane-partial-42.tmp.bak", "zorvane-partial-42.tmp", ""}) {
        EXPECT_FALSE(is_partial_download_name(other)) << other;
    }
}

}  // namespace
}  // namespace zv
