#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/local_db.h"
#include "store/records.h"

namespace zv {

// The versions of one backup feed (one server's application) in time order,
// newest first, for finding and restoring any version.
//
// Time order is the order of each row's created_at read as a moment
// (synced_files.created_seconds, seconds since 1970 UTC); the store keeps
// the number beside the text so that a feed of a million versions is paged
// and searched through an index. The store does not read times itself: the
// caller hands in the reader (sync/server_time.h's), and read_version_times
// fills the rows that do not have the number yet before a listing.
//
// Every function: one thread at a time per connection, like LocalDb.

// created_seconds of a row whose created_at names no moment (unknown, empty,
// an odd text): such versions come after every dated one, and no "as of"
// moment finds them.
inline constexpr std::int64_t unknown_created_seconds = std::numeric_limits<std::int64_t>::min();

// Reads a created_at text as seconds since 1970 UTC; nullopt when it names no moment.
using CreatedAtReader = std::function<std::optional<std::int64_t>(std::string_view created_at)>;

// Gives every row that has no created_seconds yet (new rows, rows a download
// replaced, every row of a store that just gained the column) its number,
// read by `read` (NULL created_at and nullopt: unknown_created_seconds), in
// transactions of a few thousand rows. Finds those rows through a partial
// index, so that with none to read it costs one index lookup. Gives how many
// rows it read. Failure texts: SQLite's error text.
[[nodiscard]] std::expected<std::int64_t, std::string> read_version_times(
    LocalDb& db, const CreatedAtReader& read);

// One backup feed: the server's versions of one application, as recorded from
// the central server at `origin` (records.h's server_origin).
struct FeedKey {
    std::string origin;
    std::int64_t server_id = 0;
    std::string app_name;
};

// One recorded version: its row, with its creation time as the server wrote
// it (nullopt: not known) and as read (nullopt: no moment).
struct RecordedVersion {
    SyncedFile file;
    std::optional<std::string> created_at;
    std::optional<std::int64_t> created_seconds;

    bool operator==(const RecordedVersion&) const = default;
};

// Where a page ends: the version's created_seconds (unknown_created_seconds
// for one of unknown time) and its row id. The next page starts after it.
struct VersionCursor {
    std::int64_t created_seconds = 0;
    std::int64_t id = 0;

    bool operator==(const VersionCursor&) const = default;
};

// The cursor that continues after `version`.
[[nodiscard]] VersionCursor cursor_after(const RecordedVersion& version);

// Up to `limit` versions and whether more follow.
struct VersionPage {
    std::vector<RecordedVersion> versions;
    bool more = false;

    bool operator==(const VersionPage&) const = default;
};

// The feed's versions, newest first (then the highest row id first; versions
// of unknown time last), from the first after `after` (nullopt: from the
// newest), `limit` of them (at least 1 is asked for; at most 1000). Rows whose
// time was not read yet (read_version_times) are left out. Of any status:
// removed, missing and damaged versions are listed too. Costs an index range
// read of the page, whatever the number of rows.
// Failure texts: SQLite's error text, or the mapping error of a bad row.
[[nodiscard]] std::expected<VersionPage, std::string> list_feed_versions_page(
    LocalDb& db, const FeedKey& feed, std::optional<VersionCursor> after, std::int64_t limit);

// The newest version of the feed whose time is at or before `at_or_before`
// (seconds since 1970 UTC), the highest row id among versions of the same
// second; nullopt when every version is later or of unknown time. One index
// lookup. Failure texts: as list_feed_versions_page.
[[nodiscard]] std::expected<std::optional<RecordedVersion>, std::string> find_version_as_of(
    LocalDb& db, const FeedKey& feed, std::int64_t at_or_before);

// The version `version_id` recorded from `origin`, or nullopt when there is
// none. Failure texts: as list_feed_versions_page.
[[nodiscard]] std::expected<std::optional<RecordedVersion>, std::string> find_recorded_version(
    LocalDb& db, std::string_view origin, std::int64_t version_id);

// The ids of the servers whose versions from `origin` were recorded with the
// name `server_name` (exactly), lowest first. Reads every row of the origin.
// Failure texts: SQLite's error text.
[[nodiscard]] std::expected<std::vector<std::int64_t>, std::string> servers_named(
    LocalDb& db, std::string_view origin, std::string_view server_name);

}  // namespace zv
