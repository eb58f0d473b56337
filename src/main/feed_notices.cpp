/*
 * Finds which feeds turned late or came back on time since the last call, and words the changes as
 * at most two notices. take_feed_notices loads the feeds and the stored told list, feeds_in_state
 * picks out the late and the on-time feeds, and feed_notices compares them with that list. The
 * late feeds of now are then stored as the next told list, before the notices are handed out. That
 * stored list is the only memory between calls.
 */
#include "main/feed_notices.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "store/config.h"
#include "store/feed_versions.h"
#include "store/local_db.h"
#include "store/records.h"

namespace zv {
namespace {

// Compares the key alone, unlike NamedFeed's own ==, so a feed whose server was renamed still
// counts as the same one and is not announced again.
bool holds(const std::vector<NamedFeed>& feeds, const NamedFeed& feed) {
    return std::any_of(feeds.begin(), feeds.end(),
                       [&](const NamedFeed& other) { return other.key == feed.key; });
}

std::string names_of(const std::vector<NamedFeed>& feeds) {
    std::string text;
    for (const NamedFeed& feed : feeds) {
        text += text.empty() ? "" : ", ";
        text += feed.name;
    }
    return text;
}

// title_many starts with a space because the count is put straight before it: 3 and " backups are
// late" give "3 backups are late". Callers pass a non-empty list.
HealthNotice notice_for(const std::vector<NamedFeed>& feeds, std::string_view title_one,
                        std::string_view title_many) {
    std::string title = feeds.size() == 1 ? std::string(title_one)
                                          : std::to_string(feeds.size()) + std::string(title_many);
    return HealthNotice{.title = std::move(title), .body = names_of(feeds)};
}

// The told list as stored: [{"key": …, "name": …}, …]; unreadable text reads
// as nothing told.
std::vector<NamedFeed> parse_told(const std::optional<std::string>& text) {
    std::vector<NamedFeed> told;
    if (!text) {
        return told;
    }
    // With exceptions turned off, broken text parses to a discarded value, which is not an array
    // and so ends below as an empty list.
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_array()) {
        return told;
    }
    for (const auto& item : json) {
        // An entry without both texts is skipped; the others still count.
        if (item.is_object() && item.contains("key") && item["key"].is_string() &&
            item.contains("name") && item["name"].is_string()) {
            told.push_back(
                NamedFeed{item["key"].get<std::string>(), item["name"].get<std::string>()});
        }
    }
    return told;
}

// Writes the form parse_told reads, in the order of `late`, since take_feed_notices compares the
// two lists in order.
std::string told_text(const std::vector<NamedFeed>& late) {
    nlohmann::json out = nlohmann::json::array();
    for (const NamedFeed& feed : late) {
        out.push_back({{"key", feed.key}, {"name", feed.name}});
    }
    return out.dump();
}

}  // namespace

std::vector<NamedFeed> feeds_in_state(const std::vector<FeedReport>& reports, FeedState state) {
    std::vector<NamedFeed> feeds;
    for (const FeedReport& report : reports) {
        if (report.state == state) {
            feeds.push_back(NamedFeed{
                .key = std::to_string(report.server_id) + "/" + report.app_name,
                .name = report.server_name + " \u2014 " + report.app_name,
            });
        }
    }
    return feeds;
}

// With A and B told, B and C late now and A on time, C is announced as late and A as arrived,
// while B, late both times, stays silent.
std::vector<HealthNotice> feed_notices(const std::vector<NamedFeed>& told,
                                       const std::vector<NamedFeed>& late,
                                       const std::vector<NamedFeed>& on_time) {
    std::vector<NamedFeed> became_late;
    std::copy_if(late.begin(), late.end(), std::back_inserter(became_late),
                 [&](const NamedFeed& feed) { return !holds(told, feed); });
    std::vector<NamedFeed> recovered;
    std::copy_if(on_time.begin(), on_time.end(), std::back_inserter(recovered),
                 [&](const NamedFeed& feed) { return holds(told, feed); });
    std::vector<HealthNotice> notices;
    if (!became_late.empty()) {
        notices.push_back(notice_for(became_late, late_feed_notice_title_one, " backups are late"));
    }
    if (!recovered.empty()) {
        notices.push_back(
            notice_for(recovered, recovered_feed_notice_title_one, " late backups have arrived"));
    }
    return notices;
}

std::vector<HealthNotice> take_feed_notices(const std::string& db_path,
                                            std::chrono::sys_seconds now) {
    auto db = LocalDb::open(db_path);
    if (!db) {
        return {};
    }
    const auto server_url = get_config(*db, config_key::server_url);
    if (!server_url || server_url->empty()) {
        return {};
    }
    const auto feeds = list_feed_versions(*db, server_origin(*server_url));
    // Returning here leaves the told list as it was, so a failed read does not lose a change.
    if (!feeds) {
        return {};
    }
    const std::vector<FeedReport> reports = watch_feeds(*feeds, now);
    const std::vector<NamedFeed> late = feeds_in_state(reports, FeedState::late);
    const std::vector<NamedFeed> told = parse_told(get_config(*db, config_key::late_feeds_told));
    std::vector<HealthNotice> notices =
        feed_notices(told, late, feeds_in_state(reports, FeedState::on_time));
    // This comparison covers names and order too, so a rename rewrites the list without causing a
    // notice. If the write fails the notices are dropped, and a later call compares again.
    if (late != told && !set_config(*db, config_key::late_feeds_told, told_text(late))) {
        return {};
    }
    return notices;
}

}  // namespace zv
