/*
 * Turns the recorded versions into a JSON report on how punctual the feeds are. The handler opens
 * the store, takes the configured server address, lists the versions of that origin, lets
 * watch_feeds judge them against one clock reading, and writes each report as an object. A failed
 * open or listing ends the call with its text.
 */
#include "commands/feed_commands.h"

#include <chrono>
#include <optional>
#include <string>

#include "store/config.h"
#include "store/feed_versions.h"
#include "store/records.h"
#include "store/store_paths.h"
#include "sync/feed_watch.h"

namespace zv {
namespace {

// Both branches name the JSON type because a plain value and nullptr share no common type. An
// empty optional becomes null, so its key stays in the object.
template <typename Value>
nlohmann::ordered_json or_null(const std::optional<Value>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json feed_json(const FeedReport& feed) {
    nlohmann::ordered_json out;
    out["server_id"] = feed.server_id;
    out["server_name"] = feed.server_name;
    out["app_name"] = feed.app_name;
    out["newest_created_at"] = or_null(feed.newest_created_at);
    out["usual_interval_minutes"] = or_null(feed.usual_interval_minutes);
    out["state"] = std::string(feed_state_name(feed.state));
    out["late_by_minutes"] = or_null(feed.late_by_minutes);
    return out;
}

}  // namespace

CommandAnswer get_backup_feeds(const CommandServices& services, const CommandCall& /*call*/) {
    auto db = open_db(services.folders);
    if (!db) {
        return std::unexpected(db.error());
    }
    // Made an array at once, so that a missing or empty server address answers [] and not null.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    const auto server_url = get_config(*db, config_key::server_url);
    if (!server_url || server_url->empty()) {
        return out;
    }
    auto feeds = list_feed_versions(*db, server_origin(*server_url));
    if (!feeds) {
        return std::unexpected(std::move(feeds.error()));
    }
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    for (const FeedReport& feed : watch_feeds(*feeds, now)) {
        out.push_back(feed_json(feed));
    }
    return out;
}

}  // namespace zv
