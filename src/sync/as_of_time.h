#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/failure.h"

namespace zv {

// Turns a reading of the local wall clock into the moment it names
// (platform/local_wall_clock.h's, or a fixed zone in tests); nullopt when it cannot.
using WallClockToUtc =
    std::function<std::optional<std::chrono::sys_seconds>(std::chrono::local_seconds)>;

// The latest moment an "as of" text a person typed takes in, for finding the
// newest version at or before it:
//   "YYYY-MM-DD"                     - the whole day: its last second;
//   "YYYY-MM-DD HH:MM" (or "T", or "t") - the whole minute: its last second;
//   "YYYY-MM-DD HH:MM:SS"            - that second;
// each a reading of the local wall clock (`to_utc`). A text with a zone
// ("2024-05-01T10:00Z", "...+02:00") names its moment itself, read as the
// server's times are (sync/server_time.h), to its second (its whole minute
// when it gives no seconds). Spaces around the text are ignored.
// Failure (kind other), for anything else, a date that is not in the calendar
// included: "Cannot read the date \"{text}\": use YYYY-MM-DD or YYYY-MM-DD HH:MM".
// Pure but for `to_utc`; thread-safe when it is.
[[nodiscard]] std::expected<std::chrono::sys_seconds, Failure> read_as_of_time(
    std::string_view text, const WallClockToUtc& to_utc);

}  // namespace zv
