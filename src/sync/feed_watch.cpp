/*
 * Judges from the creation times of a feed's versions whether its next backup is overdue.
 * watch_feed parses and sorts the times, takes the newest one and the median gap, and compares the
 * newest one's age with a threshold built from that gap or, without one, a fixed threshold.
 * watch_feeds does this for a list of feeds against the same now and sorts the reports by urgency.
 * No state is kept between calls.
 */
#include "sync/feed_watch.h"

#include <algorithm>
#include <ranges>
#include <tuple>

#include "sync/server_time.h"

namespace zv {

namespace {

using std::chrono::seconds;
using std::chrono::sys_seconds;

// One readable time and the text it was read from.
struct KnownTime {
    sys_seconds at;
    // Points into the FeedVersions given to known_times, so a KnownTime must not outlive that
    // feed.
    const std::string* text;
};

// The feed's times that count, oldest first.
std::vector<KnownTime> known_times(const FeedVersions& feed, sys_seconds now) {
    std::vector<KnownTime> times;
    times.reserve(feed.created_at.size());
    for (const std::string& text : feed.created_at) {
        const auto at = parse_server_time(text);
        if (at && *at <= now + furthest_skew) {
            times.push_back({*at, &text});
        }
    }
    std::ranges::sort(times, {}, &KnownTime::at);
    return times;
}

// The median of the gaps between the newest usual_interval_gaps + 1 backups
// (times close together are one backup); nullopt with fewer than two.
std::optional<seconds> usual_interval(const std::vector<KnownTime>& times) {
    std::vector<sys_seconds> backups;
    for (const KnownTime& time : std::views::reverse(times)) {
        // Measured from the last time kept, not the last one seen: of 0, 50 and 100 seconds, 100
        // is kept, 50 dropped, and 0 kept as it lies 100 seconds from 100.
        if (backups.empty() || backups.back() - time.at >= same_backup_within) {
            backups.push_back(time.at);
            // Stops at 21 times, which enclose 20 gaps.
            if (backups.size() > usual_interval_gaps) {
                break;
            }
        }
    }
    if (backups.size() < 2) {
        return std::nullopt;
    }
    std::vector<seconds> gaps;
    gaps.reserve(backups.size() - 1);
    for (std::size_t i = 1; i < backups.size(); ++i) {
        // The list runs from newest to oldest, so the earlier index holds the later time and the
        // gap is positive.
        gaps.push_back(backups[i - 1] - backups[i]);
    }
    std::ranges::sort(gaps);
    const std::size_t middle = gaps.size() / 2;
    if (gaps.size() % 2 == 1) {
        return gaps[middle];
    }
    // An even number of gaps has two middle ones, and their mean is taken: 3600 and 7200 seconds
    // give 5400.
    return (gaps[middle - 1] + gaps[middle]) / 2;
}

// Half a minute and more rounds up (a gap is never negative).
std::int64_t rounded_minutes(seconds span) {
    // 89 seconds become 119 and floor to 1 minute; 90 become 120 and give 2.
    return std::chrono::floor<std::chrono::minutes>(span + seconds{30}).count();
}

int state_rank(FeedState state) {
    switch (state) {
        case FeedState::late:
            return 0;
        case FeedState::on_time:
            return 1;
        case FeedState::unknown:
            return 2;
    }
    return 2;
}

}  // namespace

std::string_view feed_state_name(FeedState state) {
    switch (state) {
        case FeedState::on_time:
            return "on_time";
        case FeedState::late:
            return "late";
        case FeedState::unknown:
            return "unknown";
    }
    return "unknown";
}

FeedReport watch_feed(const FeedVersions& feed, sys_seconds now) {
    FeedReport report{.server_id = feed.server_id,
                      .server_name = feed.server_name,
                      .app_name = feed.app_name,
                      .newest_created_at = std::nullopt,
                      .usual_interval_minutes = std::nullopt,
                      .state = FeedState::unknown,
                      .late_by_minutes = std::nullopt};
    const std::vector<KnownTime> times = known_times(feed, now);
    if (times.empty()) {
        // The report leaves with its initial values: state unknown and the optional fields empty.
        return report;
    }
    const KnownTime& newest = times.back();
    report.newest_created_at = *newest.text;
    const std::optional<seconds> interval = usual_interval(times);
    if (interval) {
        report.usual_interval_minutes = rounded_minutes(*interval);
    }
    // A usual interval of 6 hours allows 13 hours; without an interval the limit is 26.
    const seconds late_after =
        interval ? 2 * *interval + seconds{late_grace} : seconds{late_without_interval};
    // Negative when the newest time is ahead of now, which falls under the limit and so counts as
    // on time.
    const seconds age = now - newest.at;
    if (age <= late_after) {
        report.state = FeedState::on_time;
        return report;
    }
    report.state = FeedState::late;
    const seconds expected = interval ? *interval : seconds{assumed_interval};
    // Counted from when the backup was due, not from the threshold: at an age of 15 hours with a
    // 6-hour interval it is 9 hours, or 540 minutes. It uses the unrounded interval.
    report.late_by_minutes = std::chrono::floor<std::chrono::minutes>(age - expected).count();
    return report;
}

std::vector<FeedReport> watch_feeds(const std::vector<FeedVersions>& feeds, sys_seconds now) {
    std::vector<FeedReport> reports;
    reports.reserve(feeds.size());
    for (const FeedVersions& feed : feeds) {
        reports.push_back(watch_feed(feed, now));
    }
    std::ranges::stable_sort(reports, [](const FeedReport& a, const FeedReport& b) {
        const int a_rank = state_rank(a.state);
        const int b_rank = state_rank(b.state);
        // Feeds that are not late count as 0 here, so within their group the names and the id
        // decide.
        const std::int64_t a_late = a.late_by_minutes.value_or(0);
        const std::int64_t b_late = b.late_by_minutes.value_or(0);
        // The most overdue first: the late figures compare the other way round.
        return std::tie(a_rank, b_late, a.server_name, a.app_name, a.server_id) <
               std::tie(b_rank, a_late, b.server_name, b.app_name, b.server_id);
    });
    return reports;
}

}  // namespace zv
