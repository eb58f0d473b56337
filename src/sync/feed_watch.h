#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/feed_versions.h"

namespace zv {

// The watch on every backup feed: one server's application, whose versions
// the central server receives at its own pace. From the times its recent
// versions were made the agent learns that pace, and tells when the newest
// version is overdue, so that a machine whose backups stopped reaching the
// central server is noticed rather than synced "cleanly" with nothing new.

// The gaps the usual interval is the median of: the newest ones.
inline constexpr std::size_t usual_interval_gaps = 20;
// Versions made this close after the one before are one backup (a dump and
// its files written together), not a gap.
inline constexpr std::chrono::seconds same_backup_within{60};
// A time this far ahead of the agent's clock is a clock that is wrong rather
// than skewed (a server writing its local time without a zone is off by hours
// at most): it is taken as unknown.
inline constexpr std::chrono::hours furthest_skew{24};
// A feed is late when its newest version is older than twice its usual
// interval plus this...
inline constexpr std::chrono::hours late_grace{1};
// ...or, while the interval is not known, older than this (a daily backup
// with two hours of grace).
inline constexpr std::chrono::hours late_without_interval{26};
// What a feed without a usual interval is expected to keep: daily backups.
inline constexpr std::chrono::hours assumed_interval{24};

enum class FeedState {
    on_time,  // the newest version is younger than the late threshold
    late,     // older: a backup is overdue
    unknown,  // no version with a time that can be read
};

// "on_time", "late" or "unknown".
[[nodiscard]] std::string_view feed_state_name(FeedState state);

// What the watch says about one feed.
struct FeedReport {
    std::int64_t server_id = 0;
    std::string server_name;
    std::string app_name;
    // The created_at text (as the server wrote it) of the newest version
    // whose time is known; nullopt when none is.
    std::optional<std::string> newest_created_at;
    // The median of the newest usual_interval_gaps gaps between its backups,
    // in whole minutes (rounded); nullopt with fewer than two backups.
    std::optional<std::int64_t> usual_interval_minutes;
    FeedState state = FeedState::unknown;
    // For a late feed: how long ago its next backup was due (the newest's age
    // less the usual interval, or less assumed_interval when none is known),
    // in whole minutes (rounded down); nullopt otherwise.
    std::optional<std::int64_t> late_by_minutes;

    bool operator==(const FeedReport&) const = default;
};

// The report of one feed at `now`. Each created_at is read with
// parse_server_time; an unreadable one, and one further than furthest_skew
// ahead of `now`, is unknown and plays no part. Times within
// same_backup_within of the one before are one backup. The feed is late when
// its newest known time is older than 2 × the usual interval + late_grace
// (late_without_interval when the interval is not known); a newest time
// ahead of `now` (within furthest_skew) is on time. Pure; thread-safe.
[[nodiscard]] FeedReport watch_feed(const FeedVersions& feed, std::chrono::sys_seconds now);

// watch_feed for each feed, late ones first (the most overdue first), then on
// time, then unknown, each group by server name, application and server id.
// Pure; thread-safe.
[[nodiscard]] std::vector<FeedReport> watch_feeds(const std::vector<FeedVersions>& feeds,
                                                  std::chrono::sys_seconds now);

}  // namespace zv
