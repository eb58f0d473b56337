/*
 * Parses a server's time text into a UTC moment by moving one cursor over it from left to right.
 * parse_server_time reads the date, then the clock, then the zone, each helper starting where the
 * one before it stopped. A helper that refuses its part ends the whole parse with nullopt, so no
 * partly read time gets out. Text left over after the zone is refused as well.
 */
#include "sync/server_time.h"

#include <cstddef>

namespace zv {
namespace {

using namespace std::chrono;

// Reads the text left to right; every read either takes what it wants or
// fails and leaves the cursor where it was.
class TimeText {
  public:
    explicit TimeText(std::string_view text) : text_(text) {}

    // Exactly `count` ASCII digits as a number.
    std::optional<int> digits(std::size_t count) {
        // at_ never passes the end of the text, so the subtraction cannot wrap around.
        if (text_.size() - at_ < count) {
            return std::nullopt;
        }
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = text_[at_ + i];
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            value = value * 10 + (c - '0');
        }
        // The cursor moves only once every digit has been accepted, so a failed read consumes
        // nothing.
        at_ += count;
        return value;
    }
    bool take(char wanted) {
        if (at_ < text_.size() && text_[at_] == wanted) {
            ++at_;
            return true;
        }
        return false;
    }
    bool take_any(std::string_view wanted) {
        if (at_ < text_.size() && wanted.find(text_[at_]) != std::string_view::npos) {
            ++at_;
            return true;
        }
        return false;
    }
    void skip_digits() {
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            ++at_;
        }
    }
    [[nodiscard]] bool at_end() const { return at_ == text_.size(); }
    // The '\0' at the end of the text is neither a digit nor a sign, so callers can test the
    // result without checking for the end first.
    [[nodiscard]] char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

  private:
    std::string_view text_;
    std::size_t at_ = 0;
};

std::optional<sys_days> read_date(TimeText& text) {
    const auto year_number = text.digits(4);
    if (!year_number || !text.take('-')) {
        return std::nullopt;
    }
    const auto month_number = text.digits(2);
    if (!month_number || !text.take('-')) {
        return std::nullopt;
    }
    const auto day_number = text.digits(2);
    if (!day_number) {
        return std::nullopt;
    }
    const year_month_day date{year{*year_number}, month{static_cast<unsigned>(*month_number)},
                              day{static_cast<unsigned>(*day_number)}};
    // The two-digit reads let through values such as month 13 or day 00; this check refuses them
    // before the conversion to days.
    if (!date.ok()) {
        return std::nullopt;
    }
    return sys_days{date};
}

// "HH:MM" or "HH:MM:SS", with an optional fraction after the seconds.
std::optional<seconds> read_clock(TimeText& text) {
    const auto hour = text.digits(2);
    if (!hour || *hour > 23 || !text.take(':')) {
        return std::nullopt;
    }
    const auto minute = text.digits(2);
    if (!minute || *minute > 59) {
        return std::nullopt;
    }
    int second = 0;
    if (text.take(':')) {
        const auto read = text.digits(2);
        if (!read || *read > 60) {
            return std::nullopt;
        }
        // seconds up to 60 are let in for leap seconds, at any minute: 23:59:60 becomes 23:59:59.
        second = *read == 60 ? 59 : *read;
        if (text.take_any(".,")) {
            // A separator needs at least one digit after it, so "12:00:00." is refused.
            const char first = text.peek();
            if (first < '0' || first > '9') {
                return std::nullopt;
            }
            text.skip_digits();
        }
    }
    return hours{*hour} + minutes{*minute} + seconds{second};
}

// The zone's offset from UTC: nothing (UTC), "Z", "+HH:MM", "+HHMM" or "+HH".
std::optional<seconds> read_zone(TimeText& text) {
    if (text.at_end() || text.take_any("Zz")) {
        return seconds{0};
    }
    // Looked at before take_any moves past the sign.
    const bool west = text.peek() == '-';
    if (!text.take_any("+-")) {
        return std::nullopt;
    }
    const auto hour = text.digits(2);
    if (!hour) {
        return std::nullopt;
    }
    int minute = 0;
    if (!text.at_end()) {
        const bool colon = text.take(':');
        const auto read = text.digits(2);
        // Without a colon the minutes must end the text: "+0530" passes and "+05301" does not.
        // After a colon, leftover text is caught by the caller's at_end check. "+05:" fails
        // because the two digits are missing.
        if (!read || (!colon && !text.at_end())) {
            return std::nullopt;
        }
        minute = *read;
    }
    // The limit is 1080 minutes, so 18:00 passes and 18:01, which is 1081, is refused.
    if (minute > 59 || *hour * 60 + minute > 18 * 60) {
        return std::nullopt;
    }
    // "+05:30" gives 19800 seconds, which parse_server_time subtracts: 2024-01-01T02:00+05:30 is
    // 2023-12-31T20:30 UTC.
    const seconds offset = hours{*hour} + minutes{minute};
    return west ? -offset : offset;
}

}  // namespace

std::optional<sys_seconds> parse_server_time(std::string_view text) {
    TimeText reader(text);
    const auto date = read_date(reader);
    if (!date) {
        return std::nullopt;
    }
    if (reader.at_end()) {
        return sys_seconds{*date};
    }
    if (!reader.take_any("Tt ")) {
        return std::nullopt;
    }
    const auto clock = read_clock(reader);
    if (!clock) {
        return std::nullopt;
    }
    const auto offset = read_zone(reader);
    if (!offset || !reader.at_end()) {
        return std::nullopt;
    }
    // A local time east of UTC is that much later than the same reading in UTC.
    return sys_seconds{*date} + *clock - *offset;
}

}  // namespace zv
