#pragma once

#include <chrono>
#include <string>

namespace zv {

// Formats `when` as the machine's local wall-clock time, "%Y-%m-%d %H:%M:%S",
// without time zone (for example "2024-05-01 14:03:09"). Thread-safe.
[[nodiscard]] std::string format_local_time(std::chrono::system_clock::time_point when);

// The current local time in the same form. Thread-safe.
[[nodiscard]] std::string local_time_now();

}  // namespace zv
