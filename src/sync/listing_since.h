#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

// How far before the stored since point a run asks the server to list from.
// The stored value is this machine's local time without a zone, and the server
// compares it in its own zone and by its own clock: 26 hours cover any two
// zones (UTC-12 to UTC+14) and a generous clock skew. Versions the overlap
// lists again are already recorded and skipped by id, so it costs listing
// pages and never a download.
inline constexpr std::chrono::hours listing_overlap{26};

// The since value a run sends for the stored last_sync_time: the same wall-clock
// text form ("%Y-%m-%d %H:%M:%S") moved back by listing_overlap, as calendar
// arithmetic (no zone, no daylight saving). Absent stays absent, and so does a
// stored value that is not a valid time of that form: listing everything never
// hides a version, a since value nobody can read might. Pure; thread-safe.
[[nodiscard]] std::optional<std::string> listing_since(const std::optional<std::string>& stored);

}  // namespace zv
