#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "main/sync_loop_steps.h"
#include "sync/feed_watch.h"

namespace zv {

// Telling the user when a backup feed (one server's application) becomes late
// and when it is on time again: once per change, across restarts of the
// program, so that a machine whose backups stopped is noticed without the
// window being opened, and nobody is told the same thing every morning.

// One feed as the notifications name it.
struct NamedFeed {
    std::string key;   // "{server_id}/{app_name}": what tells two feeds apart
    std::string name;  // "{server_name} — {app_name}": what the user reads

    bool operator==(const NamedFeed&) const = default;
};

// The feeds of `reports` in `state`, in their order.
[[nodiscard]] std::vector<NamedFeed> feeds_in_state(const std::vector<FeedReport>& reports,
                                                    FeedState state);

inline constexpr std::string_view late_feed_notice_title_one = "A backup is late";
inline constexpr std::string_view recovered_feed_notice_title_one = "A late backup has arrived";

// What to tell after a run, given the late feeds last told (`told`), the feeds
// late now and the feeds on time now: one notice naming the feeds that became
// late ("A backup is late" / "{n} backups are late", the feeds' names joined by
// ", " as body), then one naming the told feeds that are on time again ("A
// late backup has arrived" / "{n} late backups have arrived"). A told feed that
// is neither (gone, or without a time) is dropped without a word. Pure.
[[nodiscard]] std::vector<HealthNotice> feed_notices(const std::vector<NamedFeed>& told,
                                                     const std::vector<NamedFeed>& late,
                                                     const std::vector<NamedFeed>& on_time);

// feed_notices for the store at `db_path` at `now`: the feeds of the server
// it is signed in to, against the late feeds it keeps as told
// (late_feeds_told, written afresh with the feeds late now). Nothing when the
// store, its rows or the told list cannot be read or written: a notice is
// never told twice for want of a write. Blocks on the store.
[[nodiscard]] std::vector<HealthNotice> take_feed_notices(const std::string& db_path,
                                                          std::chrono::sys_seconds now);

}  // namespace zv
