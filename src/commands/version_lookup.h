#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "commands/command_args.h"
#include "commands/dispatcher.h"
#include "store/local_db.h"
#include "store/version_timeline.h"

namespace zv {

// What the versions' commands share: which feed a call names, the store
// opened on it, and the "as of" lookup.

// The longest server or application name, or "as of" text, a call may give.
inline constexpr std::size_t max_name_characters = 1024;
// The longest path a call may give (Linux's PATH_MAX).
inline constexpr std::size_t max_path_characters = 4096;

// A feed as a call names it: the server by id, or else by name, and the application.
struct FeedChoice {
    std::optional<std::int64_t> server_id;
    std::optional<std::string> server_name;
    std::string app_name;
};

// Reads serverId (optional i64), serverName (text, when serverId is absent)
// and appName (text). Failure texts: the argument reader's.
[[nodiscard]] std::expected<FeedChoice, std::string> read_feed_choice(const CommandArgs& args);

// The store, with every row's time read (read_version_times with the server
// time reader), and the feed the choice names among the configured server's.
// Failure texts: "DB error: " + text; the store's text;
// "No server is set up: connect to a server first";
// "No versions of server \"{name}\" are recorded here";
// "Several servers are called \"{name}\": give the server's id".
[[nodiscard]] std::expected<std::pair<LocalDb, FeedKey>, std::string> open_feed(
    const CommandServices& services, const FeedChoice& choice);

// The configured server's origin and the store with every row's time read.
// Failure texts: as open_feed's first three.
[[nodiscard]] std::expected<std::pair<LocalDb, std::string>, std::string> open_versions(
    const CommandServices& services);

// The newest version of `feed` at or before the "as of" text (sync/as_of_time.h,
// on this machine's clock). Failure texts: read_as_of_time's; the store's text.
[[nodiscard]] std::expected<std::optional<RecordedVersion>, std::string> find_as_of(
    LocalDb& db, const FeedKey& feed, std::string_view as_of);

}  // namespace zv
