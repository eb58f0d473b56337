/*
 * Checks how a download's server-given strings become a path on disk, and how sizes are shown as
 * text. The path cases build on the name cases: destination_path puts server, folder, date and
 * file name below the sync folder, after the replacements that sanitize_name, date_folder and
 * safe_component are tested for one by one. The last test covers names of unfinished parts, which
 * must be read back to a version number. Each test is a table or a few direct calls on values and
 * shares no state, so order does not matter.
 */
#include "sync/destination.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "sync/format_size.h"
#include "sync/sanitize_name.h"
#include "sync/staging_names.h"

namespace zv {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// Bytes print whole, KB with one decimal, MB and GB with two. The unit is chosen from the
// unrounded count: 6000 / 1024 is 5.859, shown as 5.9 KB. GB is the last unit, so the largest
// 64-bit value, just under 2^63, divided by 2^30 rounds to 8589934592.00.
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
        // A std::string rather than a char pointer, since the folder is cut by byte count and may
        // end in a multi-byte character.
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
        // The s suffix in the table keeps the NUL inside the string; a plain literal would stop at
        // "a" and test nothing.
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
        // The staging folder's name, in any case, is the agent's own.
        {".zorvane-staging", "_.zorvane-staging"},
        {".Zorvane-STAGING", "_.Zorvane-STAGING"},
        {"_.zorvane-staging", "_.zorvane-staging"},
        {".zorvane-staging.sql", ".zorvane-staging.sql"},
        {".zorvane-partial-5.tmp", ".zorvane-partial-5.tmp"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safe_component(c.in), c.out) << c.in;
    }
}

// Only the first ten bytes of the date count, and separators in them are replaced after the cut:
// "/etc/passwd" becomes "/etc/passw", then "_etc_passw". The colon in "C:/Windows" stays, while
// the one in the server name "db01:prod" becomes an underscore.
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

TEST(StagingNames, StagedPartsAreKeyedByVersionAndDestinationAndRecognised) {
    EXPECT_EQ(staging_folder_name(), ".zorvane-staging");
    const std::string part = staged_part_name(42, "/sync/s/a/2024-05-01/db.sql");
    EXPECT_TRUE(part.starts_with("42-") && part.ends_with(".part")) << part;
    EXPECT_EQ(part, staged_part_name(42, "/sync/s/a/2024-05-01/db.sql")) << "stable";
    // Same version, other destination: the names must differ, or a part begun for one path could
    // be taken for the other's.
    EXPECT_NE(part, staged_part_name(42, "/sync/s/a/2024-05-01/db (v42).sql"));
    EXPECT_EQ(staged_part_version(part), 42U);
    // The largest 64-bit version must survive the round trip; the list below holds the number one
    // above it, which must be refused rather than wrap to 0.
    EXPECT_EQ(staged_part_version(staged_part_name(18446744073709551615ULL, "x")),
              18446744073709551615ULL);
    // Near misses, each wrong in one way: a middle of 15 characters instead of 16, text after
    // .part, no version, a letter in the version, upper-case digits.
    for (const char* other :
         {".zorvane-partial-42.tmp", "42-5c1b0e7d3a9f8e2.part", "42-5c1b0e7d3a9f8e21.part.bak",
          "-5c1b0e7d3a9f8e21.part", "4x-5c1b0e7d3a9f8e21.part", "42-5C1B0E7D3A9F8E21.part",
          "18446744073709551616-5c1b0e7d3a9f8e21.part", "db.sql", ""}) {
        EXPECT_EQ(staged_part_version(other), std::nullopt) << other;
    }
}

}  // namespace
}  // namespace zv
