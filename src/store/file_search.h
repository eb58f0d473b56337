#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/local_db.h"
#include "store/records.h"

namespace zv {

// The longest search, in characters (UTF-8 sequences): longer than any name
// a person looks for, and short enough that every search costs the same
// bounded work (the search box keeps to it; the commands refuse more).
inline constexpr std::size_t max_search_query_characters = 256;

// How much work a search does before it changes its way, and where counting
// stops. The defaults are the program's (store_bench shows what they cost at
// a million files); tests pass small ones to reach every way with few rows.
// REQUIRES: every bound above 0.
struct SearchBounds {
    // A trigram of the query that fewer rows than this hold narrows the search
    // by itself: those rows are read and tested, newest first after sorting.
    std::int64_t rare_trigram_rows = 20'000;
    // Otherwise (every trigram common, or none to ask: a query shorter than
    // three characters, or the index still being made) the newest this many
    // files are walked newest first, which ends as soon as the page is full;
    // only a page that this walk cannot fill reads every candidate. (With the
    // server filter, that server's files are walked newest first to the page's
    // end instead: they bound the work by themselves.)
    std::int64_t walked_rows = 20'000;
    // Counting a search that has no rare trigram stops after this many matches.
    std::int64_t counted_matches = 10'000;
};

// One page of the synced files that match a search, whether another match
// follows the page, and the number of all matches when it cost no more than
// the page (no query, a rare trigram, or the last page); otherwise
// count_found_files tells it.
struct FoundFilesPage {
    std::vector<SyncedFile> files;
    bool more = false;
    std::optional<std::int64_t> total;

    bool operator==(const FoundFilesPage&) const = default;
};

// The synced files whose file_name, server_name or app_name holds `query` as a
// piece of text, ASCII letters in either case matching each other, newest
// synced_at first (then lowest id), optionally of one server; `limit` rows from
// `offset` (a negative limit lists every match, a negative offset counts as 0),
// whether another match follows, and their number where it is cheap (above).
// Every character of `query` stands for itself: "%", "_", "\", quotes and NUL
// are no wildcards, operators or ends. An empty `query` matches every file.
// The query is bound as a parameter, never put into the SQL. (The index knows
// a name only up to a NUL the name may hold, where SQLite's trigram tokenizer
// stops: text after such a NUL is found only where the rows are read.)
//
// Cost: milliseconds for a query with a trigram that fewer than
// bounds.rare_trigram_rows rows hold, or whose matches are common among the
// newest bounds.walked_rows files (of the server, with the filter); otherwise
// a read of the index's candidates (a query of common trigrams rarely found
// together) or, without any trigram to ask (a query under three characters,
// or with a NUL in every trigram), of every file (of the server): up to a
// second at a million files. REQUIRES: `query` of at most
// max_search_query_characters characters (longer only costs more).
// Failure texts: SQLite's error text, or the mapping error of the first bad row:
// "Invalid column type {found} at index {i}, name: {column}: expected {wanted}".
// Reads only; one thread at a time per connection, like LocalDb.
[[nodiscard]] std::expected<FoundFilesPage, std::string> find_synced_files_page(
    LocalDb& db, std::string_view query, std::optional<std::int64_t> server_id, std::int64_t limit,
    std::int64_t offset, const SearchBounds& bounds = {});

// The number of files find_synced_files_page pages through, and whether more
// match: exact for an empty query and for a query with a rare trigram; for any
// other query counting stops after bounds.counted_matches matches, which then
// answers that number with `more` set.
struct FoundCount {
    std::int64_t total = 0;
    bool more = false;  // more than `total` files match

    bool operator==(const FoundCount&) const = default;
};

// Failure texts as find_synced_files_page; costs as its page, where a page's
// end is counted_matches matches. Reads only; one thread at a time per connection.
[[nodiscard]] std::expected<FoundCount, std::string> count_found_files(
    LocalDb& db, std::string_view query, std::optional<std::int64_t> server_id,
    const SearchBounds& bounds = {});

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
