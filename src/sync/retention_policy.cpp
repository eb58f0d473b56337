/*
 * Sorts each feed's ok versions newest first, gives each a hold that says how firmly it stays, and
 * turns the holds into a plan. The order of the steps matters: the newest are held first, then
 * those of days, weeks and months, and only then are undated versions and late feeds settled. The
 * budget comes last, across all feeds, and can turn only period holds back into removals. Until
 * the plan is built, the working records point into the caller's feeds, which must stay unchanged
 * meanwhile.
 */
#include "sync/retention_policy.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <unordered_set>

#include "sync/server_time.h"

namespace zv {
namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::sys_seconds;

constexpr std::int64_t mebibyte = std::int64_t{1024} * 1024;

// Why a version stays, as far as the budget is concerned.
enum class Hold {
    none,     // removed
    newest,   // never removed
    period,   // may go for the budget, oldest first
    settled,  // unknown time or late feed: never removed
};

struct Weighed {
    const RetentionVersion* version = nullptr;
    std::optional<sys_seconds> time;
    Hold hold = Hold::none;
    std::string reason;
};

// Rounds down where C++ division rounds toward zero, so that periods before 1970 keep their full
// length: -1 by 7 gives -1, not 0. `by` must not be 0.
std::int64_t floor_div(std::int64_t value, std::int64_t by) {
    const std::int64_t quotient = value / by;
    return (value % by != 0 && (value < 0) != (by < 0)) ? quotient - 1 : quotient;
}

std::int64_t day_index(sys_seconds time) {
    return std::chrono::floor<days>(time).time_since_epoch().count();
}

// Weeks start on Monday; 1970-01-01 was a Thursday.
std::int64_t week_index(std::int64_t day) {
    // Adding 3 moves the week's edge from Thursday to Monday: day 3 (Sunday) gives 6 / 7 = 0, day
    // 4 (Monday) gives 7 / 7 = 1.
    return floor_div(day + 3, 7);
}

// Months are numbered without a gap across years, so that a difference counts months: May 2024 is
// 2024 × 12 + 4 = 24292.
std::int64_t month_index(std::int64_t day) {
    const std::chrono::year_month_day date{sys_days{days{day}}};
    return (static_cast<std::int64_t>(static_cast<int>(date.year())) * 12) +
           static_cast<std::int64_t>(static_cast<unsigned>(date.month())) - 1;
}

std::string day_label(std::int64_t day) {
    const std::chrono::year_month_day date{sys_days{days{day}}};
    std::array<char, 32> text{};
    // Always fits: a four-digit year and two-digit fields.
    static_cast<void>(
        std::snprintf(text.data(), text.size(), "%04d-%02u-%02u", static_cast<int>(date.year()),
                      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day())));
    return text.data();
}

// ISO 8601's week: the year of its Thursday and the Thursday's week of that year.
std::string week_label(std::int64_t week) {
    // Week 0 holds day 0, a Thursday, so week × 7 is always the week's Thursday. For 2024-05-01
    // the week is 2835 and its Thursday day 19845, 122 days after New Year: 122 / 7 + 1 = 18,
    // hence 2024-W18.
    const std::int64_t thursday = week * 7;
    const std::chrono::year_month_day date{sys_days{days{thursday}}};
    const sys_days new_year{date.year() / std::chrono::January / 1};
    const std::int64_t of_year = thursday - new_year.time_since_epoch().count();
    const auto week_of_year = static_cast<int>((of_year / 7) + 1);
    std::array<char, 32> text{};
    // Always fits: a four-digit year and a two-digit week.
    static_cast<void>(std::snprintf(text.data(), text.size(), "%04d-W%02d",
                                    static_cast<int>(date.year()), week_of_year));
    return text.data();
}

// Undoes month_index: 24292 splits into year 2024 and remainder 4, so month 5; the first seven
// characters of "2024-05-01" are the label.
std::string month_label(std::int64_t month) {
    const std::chrono::year_month_day first{
        std::chrono::year{static_cast<int>(floor_div(month, 12))} /
        std::chrono::month{static_cast<unsigned>(month - (floor_div(month, 12) * 12) + 1)} / 1};
    return day_label(sys_days{first}.time_since_epoch().count()).substr(0, 7);
}

// Versions without a known time sort behind all the dated ones, and the version id settles equal
// times. keep_periods and the keep_last loop both rely on this order.
bool newer_first(const Weighed& a, const Weighed& b) {
    if (a.time.has_value() != b.time.has_value()) {
        return a.time.has_value();
    }
    if (a.time && b.time && *a.time != *b.time) {
        return *a.time > *b.time;
    }
    return a.version->version_id > b.version->version_id;
}

// Keeps the newest version of each of the `count` periods up to the newest
// one's, for those not kept already.
template <typename PeriodOf, typename LabelOf>
void keep_periods(std::vector<Weighed>& feed, std::uint32_t count, std::string_view name,
                  PeriodOf period_of, LabelOf label_of) {
    if (count == 0 || feed.empty()) {
        return;
    }
    // Undated versions sort last, so a front without a time means that no version of the feed has
    // one.
    const std::optional<sys_seconds> newest_time = feed.front().time;
    if (!newest_time) {
        return;
    }
    const std::int64_t newest = period_of(day_index(*newest_time));
    std::unordered_set<std::int64_t> taken;
    for (Weighed& version : feed) {
        if (!version.time) {
            break;
        }
        const std::int64_t period = period_of(day_index(*version.time));
        // The newest period counts as the first: with a count of 3 and newest day 100, days 100,
        // 99 and 98 are in and 97 ends the loop. Stopping is right because all later versions are
        // as old or older.
        if (newest - period >= count) {
            break;
        }
        // The newest version takes its period even if it is held already. With keep_last 1 and
        // keep_daily 1, an older version of the same day is therefore not held for that day.
        if (!taken.insert(period).second) {
            continue;
        }
        if (version.hold == Hold::none) {
            version.hold = Hold::period;
            version.reason = std::string(name) + " " + label_of(period);
        }
    }
}

std::vector<Weighed> weigh_feed(const RetentionFeed& feed, const RetentionSettings& settings) {
    std::vector<Weighed> weighed;
    weighed.reserve(feed.versions.size());
    for (const RetentionVersion& version : feed.versions) {
        if (version.status != "ok") {
            continue;
        }
        std::optional<sys_seconds> time;
        if (version.created_at) {
            time = parse_server_time(*version.created_at);
        }
        weighed.push_back(
            Weighed{.version = &version, .time = time, .hold = Hold::none, .reason = {}});
    }
    std::sort(weighed.begin(), weighed.end(), newer_first);
    // With the policy off everything is settled, which keeps it out of the budget's reach as well,
    // and the reasons stay empty.
    if (!settings.enabled) {
        for (Weighed& version : weighed) {
            version.hold = Hold::settled;
        }
        return weighed;
    }
    const std::uint32_t keep_last = std::max<std::uint32_t>(settings.keep_last, 1);
    const std::string newest_reason = "newest " + std::to_string(keep_last);
    for (std::size_t i = 0; i < weighed.size() && i < keep_last; ++i) {
        weighed[i].hold = Hold::newest;
        weighed[i].reason = newest_reason;
    }
    // Days go before weeks and weeks before months, since the first period to hold a version also
    // gives its reason.
    keep_periods(
        weighed, settings.keep_daily, "daily", [](std::int64_t day) { return day; }, day_label);
    keep_periods(weighed, settings.keep_weekly, "weekly", week_index, week_label);
    keep_periods(weighed, settings.keep_monthly, "monthly", month_index, month_label);
    // Period holds are looked at again here, not just unheld versions: in a late feed they must
    // become settled, or the budget could still remove them.
    for (Weighed& version : weighed) {
        if (version.hold != Hold::none && version.hold != Hold::period) {
            continue;
        }
        if (!version.time) {
            version.hold = Hold::settled;
            version.reason = "date unknown";
        } else if (feed.late) {
            version.hold = Hold::settled;
            version.reason = "feed late";
        }
    }
    return weighed;
}

RetentionEntry entry_of(const Weighed& weighed, std::int64_t server_id) {
    return RetentionEntry{.id = weighed.version->id,
                          .version_id = weighed.version->version_id,
                          .server_id = server_id,
                          .local_path = weighed.version->local_path,
                          .file_size = weighed.version->file_size,
                          .reason = weighed.reason};
}

// Points into a feed's list of weighed versions, so that a change of hold made through it is seen
// when the kept ones are gathered.
struct Placed {
    Weighed* weighed;
    std::int64_t server_id;
};

bool older_first(const Placed& a, const Placed& b) {
    return newer_first(*b.weighed, *a.weighed);
}

}  // namespace

RetentionPlan plan_retention(std::span<const RetentionFeed> feeds,
                             const RetentionSettings& settings) {
    // The inner lists no longer grow once they are in here, so the pointers kept in `removed` and
    // `period_held` stay good to the end.
    std::vector<std::vector<Weighed>> weighed_feeds;
    weighed_feeds.reserve(feeds.size());
    std::int64_t kept_bytes = 0;
    std::vector<Placed> removed;
    std::vector<Placed> period_held;
    for (const RetentionFeed& feed : feeds) {
        weighed_feeds.push_back(weigh_feed(feed, settings));
        for (Weighed& version : weighed_feeds.back()) {
            if (version.hold == Hold::none) {
                removed.push_back(Placed{&version, feed.server_id});
                continue;
            }
            kept_bytes += std::max<std::int64_t>(version.version->file_size, 0);
            if (version.hold == Hold::period) {
                period_held.push_back(Placed{&version, feed.server_id});
            }
        }
    }
    // Everything kept counts toward the budget, but only period holds can pay for it, so the total
    // may stay above the limit. With 12 MiB kept, a budget of 10 and period holds of 1, 3 and 5
    // MiB from the oldest on, the first two go (12, 11, 8) and the third stays.
    if (settings.enabled && settings.max_folder_mib > 0) {
        const std::int64_t budget = std::int64_t{settings.max_folder_mib} * mebibyte;
        std::sort(period_held.begin(), period_held.end(), older_first);
        for (const Placed& placed : period_held) {
            if (kept_bytes <= budget) {
                break;
            }
            placed.weighed->hold = Hold::none;
            kept_bytes -= std::max<std::int64_t>(placed.weighed->version->file_size, 0);
            removed.push_back(placed);
        }
    }
    // Sorted again because the list was filled feed by feed, with the budget's removals added
    // behind.
    std::sort(removed.begin(), removed.end(), older_first);
    RetentionPlan plan;
    plan.remove.reserve(removed.size());
    for (const Placed& placed : removed) {
        RetentionEntry entry = entry_of(*placed.weighed, placed.server_id);
        // A version removed for the budget still carries the reason of its period, and removed
        // entries have none.
        entry.reason.clear();
        plan.remove.push_back(std::move(entry));
    }
    for (std::size_t f = 0; f < feeds.size(); ++f) {
        for (const Weighed& version : weighed_feeds[f]) {
            if (version.hold != Hold::none) {
                plan.keep.push_back(entry_of(version, feeds[f].server_id));
            }
        }
    }
    return plan;
}

}  // namespace zv
