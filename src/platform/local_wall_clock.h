#pragma once

#include <chrono>
#include <optional>

namespace zv {

// The moment a reading of this machine's wall clock names in its time zone
// (daylight saving included): the time a person types. A reading that falls
// into the hour skipped when clocks go forward names the moment as the zone
// rules carry it over; a reading of the hour repeated when they go back, its
// first occurrence. nullopt when the system cannot tell. Thread-safe.
[[nodiscard]] std::optional<std::chrono::sys_seconds> local_wall_clock_to_utc(
    std::chrono::local_seconds reading);

}  // namespace zv
