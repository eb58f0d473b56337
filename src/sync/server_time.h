#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace zv {

// The moment a time text from the central server names (a version's
// created_at, a server's last_heartbeat), for the rules that act on age.
//
// Read: ISO 8601's extended form, a date "YYYY-MM-DD", optionally followed by
// "T" (or "t", or one space) and a time "HH:MM" or "HH:MM:SS" with an optional
// fraction ("." or "," and digits, dropped), optionally followed by a zone
// "Z" (or "z"), "+HH:MM", "-HH:MM", "+HHMM" or "+HH". A date alone is its
// midnight. A time without a zone is taken as UTC, as the central server
// keeps its times; a server that writes its local time without a zone is off
// by its zone's offset, hours against the days the age rules count in.
// Every field is checked against the calendar and the clock (2023-02-29,
// 24:00 and a zone beyond ±18:00 are refused); a leap second reads as the
// second before it.
//
// Anything else (another form, text before or after, "unknown-date", an
// empty text) is unknown: nullopt, which no rule may take for any age. Pure;
// thread-safe.
[[nodiscard]] std::optional<std::chrono::sys_seconds> parse_server_time(std::string_view text);

}  // namespace zv
