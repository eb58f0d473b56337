/*
 * Turns a stored local time into the earlier one a run lists from. The text is checked in stages,
 * first its shape, then its digits and ranges, then the calendar date, and a failure at any stage
 * gives no value; only then is the overlap subtracted and the result printed in the same form.
 */
#include "sync/listing_since.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

namespace zv {
namespace {

// The digits of text[at, at + count) as a number, or nothing.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    const char* first = text.data() + at;
    const char* last = first + count;
    const auto [end, error] = std::from_chars(first, last, value);
    // from_chars stops at the first character that does not fit, so "1x" fails on `end`; it would
    // accept "-5", hence the sign test.
    if (error != std::errc{} || end != last || *first == '+' || *first == '-') {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<std::string> listing_since(const std::optional<std::string>& stored) {
    using namespace std::chrono;
    if (!stored) {
        return std::nullopt;
    }
    const std::string_view text = *stored;
    // "YYYY-MM-DD HH:MM:SS"
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' ||
        text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2);
    const auto minute = digits(text, 14, 2);
    const auto second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || *hour > 23 || *minute > 59 ||
        *second > 59) {
        return std::nullopt;
    }
    const year_month_day date{std::chrono::year(*year),
                              std::chrono::month(static_cast<unsigned>(*month)),
                              std::chrono::day(static_cast<unsigned>(*day))};
    // Catches days the month does not have, such as 30 February.
    if (!date.ok()) {
        return std::nullopt;
    }
    // "2024-03-01 01:30:00" less 26 hours becomes "2024-02-28 23:30:00", through the leap day.
    const auto moment =
        sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second) - listing_overlap;
    // floor rounds towards the earlier day even before 1970, so the time of day is never negative.
    const auto moved_day = floor<days>(moment);
    const year_month_day moved{moved_day};
    const hh_mm_ss time{moment - moved_day};
    // A stored time in the first hours of year 0 moves into year -1, which the four-digit form
    // cannot hold.
    if (moved.year() < std::chrono::year(0)) {
        return std::nullopt;
    }
    std::array<char, 32> out{};
    const int length = std::snprintf(
        out.data(), out.size(), "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(moved.year()),
        static_cast<unsigned>(moved.month()), static_cast<unsigned>(moved.day()),
        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
        static_cast<int>(time.seconds().count()));
    return std::string(out.data(), static_cast<std::size_t>(std::clamp(length, 0, 31)));
}

}  // namespace zv
