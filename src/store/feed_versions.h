#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "store/local_db.h"

namespace zv {

// The versions one backup feed (one server's application) has recorded, for
// the watch on its pace (sync/feed_watch.h): the created_at texts as stored,
// a version without one left out.
struct FeedVersions {
    std::int64_t server_id = 0;
    std::string server_name;  // the name its newest row was recorded with
    std::string app_name;
    std::vector<std::string> created_at;

    bool operator==(const FeedVersions&) const = default;
};

// Every feed of the recorded versions that came from `origin` (server_origin
// of the server URL: another server's ids name other servers), by server id
// and application name, in that order; a feed whose versions all lack a time
// is listed with none. Reads every such row once.
// Failure texts: SQLite's error text, or the column mapping error of a bad row.
[[nodiscard]] std::expected<std::vector<FeedVersions>, std::string> list_feed_versions(
    LocalDb& db, std::string_view origin);

}  // namespace zv
