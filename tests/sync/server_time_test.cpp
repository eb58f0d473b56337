/*
 * Checks parse_server_time against a table that pairs each text with the UTC second it must give,
 * or with nullopt where it must be refused. The expected instants are built from calendar parts by
 * a small helper, not by the parser, and one loop compares them, so covering another spelling
 * takes one more row.
 */
#include "sync/server_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace zv {
namespace {

using namespace std::chrono;

// Takes the parts as UTC and never yields nullopt. Nothing is checked: sys_days carries April 31
// over to May 1, so rows must pass real dates.
std::optional<sys_seconds> at(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
    return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss};
}

TEST(ServerTime, ReadsTheFormsServersWriteAndNothingElse) {
    struct Case {
        // A std::string rather than a char pointer, so the row with an embedded NUL keeps what
        // follows it; cut at the NUL it would read as the valid date 2024-05-01.
        std::string text;
        std::optional<sys_seconds> want;
    };
    // An offset is subtracted to reach UTC: 10:00 at -05:30 is 15:30, and 00:30 at +01:00 falls on
    // the day before. Neighbouring rows pin the limits: +18:00 is read but +19:00 refused, second
    // 60 becomes 59 but 61 is refused.
    const Case cases[] = {
        // With a zone, in each spelling.
        {"2024-05-01T10:00:00Z", at(2024, 5, 1, 10)},
        {"2024-05-01t10:00:00z", at(2024, 5, 1, 10)},
        {"2024-05-01T10:00:00+02:00", at(2024, 5, 1, 8)},
        {"2024-05-01T10:00:00-05:30", at(2024, 5, 1, 15, 30)},
        {"2024-05-01T10:00:00+0200", at(2024, 5, 1, 8)},
        {"2024-05-01T10:00:00+02", at(2024, 5, 1, 8)},
        {"2024-05-01T00:30:00+01:00", at(2024, 4, 30, 23, 30)},
        {"2024-05-01T10:00:00+18:00", at(2024, 4, 30, 16)},
        // Without a zone: UTC; a space instead of the T; fractions dropped.
        {"2024-05-01T10:00:00", at(2024, 5, 1, 10)},
        {"2024-05-01 10:00:00", at(2024, 5, 1, 10)},
        {"2024-05-01 10:00", at(2024, 5, 1, 10)},
        {"2024-05-01T10:00:00.123456Z", at(2024, 5, 1, 10)},
        {"2024-05-01T10:00:00,5+01:00", at(2024, 5, 1, 9)},
        {"2024-05-01 10:00:00.999", at(2024, 5, 1, 10)},
        // A date alone (as a date folder names it) is its midnight.
        {"2024-05-01", at(2024, 5, 1)},
        {"2024-02-29", at(2024, 2, 29)},
        {"2016-12-31T23:59:60Z", at(2016, 12, 31, 23, 59, 59)},
        // Unknown: another form, out of the calendar or the clock, or more text.
        {"", std::nullopt},
        {"unknown-date", std::nullopt},
        {"2024-5-1", std::nullopt},
        {"2024-05-01T", std::nullopt},
        {"2024-05-01T10", std::nullopt},
        {"2024-05-01T10:00:", std::nullopt},
        {"2024-05-01T10:00:00.", std::nullopt},
        {"2024-05-01T10:00:00.Z", std::nullopt},
        {"2024-05-01  10:00:00", std::nullopt},
        {" 2024-05-01T10:00:00Z", std::nullopt},
        {"2024-05-01T10:00:00Z ", std::nullopt},
        {"2024-05-01T10:00:00ZZ", std::nullopt},
        {"2024-05-01T10:00:00 UTC", std::nullopt},
        {"2024-05-01T10:00:00+2", std::nullopt},
        {"2024-05-01T10:00:00+02:0", std::nullopt},
        {"2024-05-01T10:00:00+0200x", std::nullopt},
        {"2024-05-01T10:00:00+19:00", std::nullopt},
        {"2024-05-01T10:00:00+02:60", std::nullopt},
        {"2023-02-29", std::nullopt},
        {"2024-13-01", std::nullopt},
        {"2024-00-10", std::nullopt},
        {"2024-04-31", std::nullopt},
        {"2024-05-01T24:00:00Z", std::nullopt},
        {"2024-05-01T10:60:00Z", std::nullopt},
        {"2024-05-01T10:00:61Z", std::nullopt},
        {"20240501T100000Z", std::nullopt},
        {"2024/05/01 10:00:00", std::nullopt},
        {"2024-05-01x", std::nullopt},
        {"1714557600", std::nullopt},
        {"May 1, 2024", std::nullopt},
        {"2024-05-01T10:00:00Z\n", std::nullopt},
        {std::string("2024-05-01\0T10:00", 16), std::nullopt},
        {"\xef\xbc\x92\xef\xbc\x90\xef\xbc\x92\xef\xbc\x94-05-01", std::nullopt},  // wide digits
    };
    for (const Case& c : cases) {
        // The quotes make a leading or trailing space visible in a failure message.
        SCOPED_TRACE("\"" + c.text + "\"");
        EXPECT_EQ(parse_server_time(c.text), c.want);
    }
}

}  // namespace
}  // namespace zv
