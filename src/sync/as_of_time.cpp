#include "sync/as_of_time.h"

#include <string>

#include "sync/server_time.h"

namespace zv {
namespace {

using namespace std::chrono;

constexpr std::size_t date_length = 10;  // YYYY-MM-DD

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// A zone ends the text: "Z", or a sign after the time's start.
bool names_its_zone(std::string_view text) {
    if (text.size() <= date_length) {
        return false;
    }
    const std::string_view time = text.substr(date_length);
    return time.back() == 'Z' || time.back() == 'z' ||
           time.find_first_of("+-") != std::string_view::npos;
}

// How much later than its start the text's last second is: the rest of the
// day or minute it names to that precision.
seconds span_of(std::string_view text) {
    if (text.size() == date_length) {
        return days{1} - seconds{1};
    }
    // "HH:MM" without seconds, with or without a zone after it.
    const std::string_view time = text.substr(date_length + 1);
    const bool has_seconds = time.size() >= 8 && time[5] == ':';
    return has_seconds ? seconds{0} : minutes{1} - seconds{1};
}

Failure unreadable(std::string_view text) {
    return Failure{.kind = FailureKind::other,
                   .text = "Cannot read the date \"" + std::string(text) +
                           "\": use YYYY-MM-DD or YYYY-MM-DD HH:MM"};
}

}  // namespace

std::expected<sys_seconds, Failure> read_as_of_time(std::string_view text,
                                                    const WallClockToUtc& to_utc) {
    const std::string_view given = trimmed(text);
    // The server's reader takes the forms; a zoneless reading comes back as
    // if it were UTC, and is then read on the local wall clock.
    const std::optional<sys_seconds> read = parse_server_time(given);
    if (!read) {
        return std::unexpected(unreadable(text));
    }
    const seconds span = span_of(given);
    if (names_its_zone(given)) {
        return *read + span;
    }
    const std::optional<sys_seconds> moment =
        to_utc(local_seconds{read->time_since_epoch()} + span);
    if (!moment) {
        return std::unexpected(unreadable(text));
    }
    return *moment;
}

}  // namespace zv
