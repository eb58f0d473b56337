/*
 * Turns the arguments of a version command into a feed key and an opened store. read_feed_choice
 * only reads arguments; open_feed then gets the store and the configured server's origin from
 * open_versions, and looks up the server's id when the call gave a name. find_as_of works on what
 * open_feed returns and searches by the numeric times that open_versions had read. A failure at
 * any step is passed up as its text.
 */
#include "commands/version_lookup.h"

#include <chrono>

#include "platform/local_wall_clock.h"
#include "store/config.h"
#include "store/records.h"
#include "sync/as_of_time.h"
#include "sync/server_time.h"

namespace zv {
namespace {

// Given to read_version_times as its reader; text that parse_server_time cannot read gives no
// number rather than a failure.
std::optional<std::int64_t> created_seconds_of(std::string_view created_at) {
    const auto moment = parse_server_time(created_at);
    if (!moment) {
        return std::nullopt;
    }
    return moment->time_since_epoch().count();
}

}  // namespace

std::expected<FeedChoice, std::string> read_feed_choice(const CommandArgs& args) {
    auto server_id = args.optional_i64("serverId");
    if (!server_id) {
        return std::unexpected(std::move(server_id.error()));
    }
    FeedChoice choice{.server_id = *server_id, .server_name = std::nullopt, .app_name = {}};
    // An id wins: serverName is then not even read, so a bad one beside an id goes unreported, and
    // a returned choice has exactly one of the two.
    if (!choice.server_id) {
        auto name = args.bounded_text("serverName", max_name_characters);
        if (!name) {
            return std::unexpected(std::move(name.error()));
        }
        choice.server_name = std::move(*name);
    }
    auto app = args.bounded_text("appName", max_name_characters);
    if (!app) {
        return std::unexpected(std::move(app.error()));
    }
    choice.app_name = std::move(*app);
    return choice;
}

std::expected<std::pair<LocalDb, std::string>, std::string> open_versions(
    const CommandServices& services) {
    auto db = open_db(services.folders);
    if (!db) {
        return std::unexpected(std::move(db.error()));
    }
    const auto server_url = get_config(*db, config_key::server_url);
    if (!server_url || server_url->empty()) {
        return std::unexpected("No server is set up: connect to a server first");
    }
    // Must come before any search by time, which needs these numbers.
    if (auto read = read_version_times(*db, created_seconds_of); !read) {
        return std::unexpected(std::move(read.error()));
    }
    std::string origin = server_origin(*server_url);
    return std::pair<LocalDb, std::string>{std::move(*db), std::move(origin)};
}

std::expected<std::pair<LocalDb, FeedKey>, std::string> open_feed(const CommandServices& services,
                                                                  const FeedChoice& choice) {
    auto opened = open_versions(services);
    if (!opened) {
        return std::unexpected(std::move(opened.error()));
    }
    auto& [db, origin] = *opened;
    // The 0 is only a placeholder: without an id, each path below either fails or overwrites it.
    FeedKey feed{
        .origin = origin, .server_id = choice.server_id.value_or(0), .app_name = choice.app_name};
    if (!choice.server_id) {
        const std::string& name = choice.server_name.value_or("");
        auto ids = servers_named(db, origin, name);
        if (!ids) {
            return std::unexpected(std::move(ids.error()));
        }
        if (ids->empty()) {
            return std::unexpected("No versions of server \"" + name + "\" are recorded here");
        }
        // A name need not be unique. One id, say 7, becomes the feed's server_id; with 7 and 9 the
        // call fails rather than picking one.
        if (ids->size() > 1) {
            return std::unexpected("Several servers are called \"" + name +
                                   "\": give the server's id");
        }
        feed.server_id = ids->front();
    }
    return std::pair<LocalDb, FeedKey>{std::move(db), std::move(feed)};
}

std::expected<std::optional<RecordedVersion>, std::string> find_as_of(LocalDb& db,
                                                                      const FeedKey& feed,
                                                                      std::string_view as_of) {
    const auto moment = read_as_of_time(as_of, local_wall_clock_to_utc);
    if (!moment) {
        return std::unexpected(moment.error().text);
    }
    // An empty optional means no version is that old; the error side is kept for real failures.
    return find_version_as_of(db, feed, moment->time_since_epoch().count());
}

}  // namespace zv
