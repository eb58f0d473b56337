#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/local_db.h"
#include "store/records.h"

namespace zv {

// One page of the synced files that match a search, and how many match in all.
struct SyncedFilesPage {
    std::vector<SyncedFile> files;
    std::int64_t total = 0;

    bool operator==(const SyncedFilesPage&) const = default;
};

// One page of the synced files that match a search, whether another match
// follows the page, and the number of all matches when it cost no more than
// the page (no query, few matches, or the last page); otherwise
// count_found_files tells it.
struct FoundFilesPage {
    std::vector<SyncedFile> files;
    bool more = false;
    std::optional<std::int64_t> total;

    bool operator==(const FoundFilesPage&) const = default;
};

// A search whose index offers at least this many rows (in the three names
// together) walks the files newest first, checking each, instead of joining
// every match: at a million files either way costs milliseconds only on its
// own side of this line.
inline constexpr std::int64_t dense_search_candidates = 2000;

// The page of find_synced_files below: `limit` matches from `offset`, whether
// any follows, and their number where it is cheap (above). Its cost grows with
// the page's end, not with the number of matches: few matches are looked up
// in the trigram index, many are met while walking the files newest first
// (also every query shorter than three characters, and every query while the
// index is still being made: store/search_index.h), and the index itself is
// asked only for up to dense_search_candidates rows to tell which.
// Failure texts as find_synced_files. Reads only; one thread at a time per
// connection.
[[nodiscard]] std::expected<FoundFilesPage, std::string> find_synced_files_page(
    LocalDb& db, std::string_view query, std::optional<std::int64_t> server_id, std::int64_t limit,
    std::int64_t offset);

// The number of all files find_synced_files_page would page through. Up to
// 150,000 matches are counted from the index; more, and queries shorter than
// three characters, by one pass over the files (a second or two at a million
// files: callers that must answer at once ask for it separately); with the
// server filter, many matches by a pass over that server's files.
// Failure texts as find_synced_files. Reads only; one thread at a time per
// connection.
[[nodiscard]] std::expected<std::int64_t, std::string> count_found_files(
    LocalDb& db, std::string_view query, std::optional<std::int64_t> server_id);

// The synced files whose file_name, server_name or app_name holds `query` as a
// piece of text, ASCII letters in either case matching each other, newest
// synced_at first, optionally of one server; `limit` rows from `offset`
// (a negative limit lists every match, a negative offset counts as 0), and the
// number of all matches. Every character of `query` stands for itself: "%", "_"
// and "\" are no wildcards. An empty `query` matches every file. The query is
// bound as a parameter, never put into the SQL.
//
// The page of find_synced_files_page and the number of count_found_files.
// Failure texts: SQLite's error text, or the mapping error of the first bad row:
// "Invalid column type {found} at index {i}, name: {column}: expected {wanted}".
// Reads only; one thread at a time per connection, like LocalDb.
[[nodiscard]] std::expected<SyncedFilesPage, std::string> find_synced_files(
    LocalDb& db, std::string_view query, std::optional<std::int64_t> server_id, std::int64_t limit,
    std::int64_t offset);

// A server that still has files recorded on this machine: its id and the
// server_name of its newest file.
struct LocalServer {
    std::int64_t id = 0;
    std::string name;

    bool operator==(const LocalServer&) const = default;
};

// Every server_id that synced_files holds, ordered by name, then id. Costs one
// index lookup per server, not a pass over the files.
// Failure texts: SQLite's error text, or a column type mismatch as above.
[[nodiscard]] std::expected<std::vector<LocalServer>, std::string> list_local_servers(LocalDb& db);

}  // namespace zv
