#pragma once

#include <array>
#include <chrono>
#include <cstdio>
#include <string>

namespace zv::testing {

// `at` as the central server writes a time: "2024-06-01T12:00:00Z".
[[nodiscard]] inline std::string utc_text(std::chrono::sys_seconds at) {
    const auto day = std::chrono::floor<std::chrono::days>(at);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{at - day};
    std::array<char, 32> text{};
    // The text always fits: a four-digit year and two-digit fields.
    static_cast<void>(std::snprintf(
        text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
        static_cast<int>(time.seconds().count())));
    return text.data();
}

}  // namespace zv::testing
