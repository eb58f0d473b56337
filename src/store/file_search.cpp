#include "store/file_search.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "store/row_mapping.h"
#include "store/search_index.h"
#include "store/search_terms.h"
#include "store/statement.h"
#include "store/synced_files_table.h"

namespace zv {
namespace {

// The exact test of one row (?2: the folded query; ?3, ?4: the server filter).
// instr() compares bytes with their lengths, so a NUL in a name or in the
// query is one more character.
constexpr std::string_view exact_match =
    "(instr(lower(f.file_name), ?2) > 0 OR instr(lower(f.server_name), ?2) > 0 "
    "OR instr(lower(f.app_name), ?2) > 0) AND (?3 = 0 OR f.server_id = ?4) ";
// Newest first, and among files of the same second by id, so that every way
// to a page orders them alike and pages never overlap.
constexpr std::string_view newest_first = "ORDER BY f.synced_at DESC, f.id ASC ";

// The rows the index gives for ?1 (every one of some trigrams), joined to their
// files. CROSS JOIN keeps the candidates driving the query; the other order
// would walk a million rows of the synced_at index looking each one up.
constexpr std::string_view candidates_from =
    "FROM (SELECT rowid AS id FROM synced_search WHERE synced_search MATCH ?1) AS hits "
    "CROSS JOIN synced_files f ON f.id = hits.id WHERE ";
// How many rows hold one trigram (?1), up to ?2.
constexpr std::string_view capped_trigram_rows =
    "SELECT COUNT(*) FROM (SELECT 1 FROM synced_search WHERE synced_search MATCH ?1 LIMIT ?2)";

// The newest files, down to the synced_at of the ?7-th newest (counting from
// 0; all of them when there are fewer), walked along the synced_at index, which
// stops at the page's end. The bound is looked up once, in the index alone.
constexpr std::string_view walked_files =
    "FROM synced_files f INDEXED BY idx_synced_at WHERE f.synced_at >= COALESCE(("
    "SELECT synced_at FROM synced_files INDEXED BY idx_synced_at "
    "ORDER BY synced_at DESC LIMIT 1 OFFSET ?7), '') AND ";
// Every file: the way of a query the index cannot narrow (a plain pass in the
// table's order, and a sort of the matches).
constexpr std::string_view every_file = "FROM synced_files f NOT INDEXED WHERE ";
// Every file of one server, newest first along its part of the index, which
// stops at the page's end: with the filter, the way of any query without a
// rare trigram, since a server's rows are a bound of their own.
constexpr std::string_view server_files =
    "FROM synced_files f INDEXED BY idx_synced_server_at WHERE f.server_id = ?4 AND ";

// A count's single integer; a query that gives no row counts nothing.
std::expected<std::int64_t, std::string> single_integer(
    std::expected<Statement, std::string> statement) {
    auto value = first_integer(std::move(statement));
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    return value->value_or(0);
}

// How the index narrows one search.
enum class Narrowing {
    // A trigram few rows hold: its rows (with any other rare ones') are all read.
    rare,
    // Every trigram is common: the newest files walked first, then the rows
    // that hold them all (a server's files, newest first, with the filter).
    common,
    // Nothing to ask the index: the newest files walked first, then every
    // file (a server's files, newest first, with the filter).
    none,
};

// The parameters every form of the search binds, and how the index narrows it.
struct Search {
    std::string match;          // ?1: the FTS5 expression of the candidates (empty for none)
    std::string folded;         // ?2: the query, ASCII letters in lower case
    std::int64_t filtered = 0;  // ?3, ?4: the server filter
    std::int64_t server = 0;
    Narrowing narrowing = Narrowing::none;
};

// Asks the index how common each trigram of the query is, up to the bound: the
// rare ones alone narrow the search to few rows, however common the rest are.
std::expected<Search, std::string> plan_search(LocalDb& db, std::string_view query,
                                               std::optional<std::int64_t> server_id,
                                               const SearchBounds& bounds) {
    Search search{.match = {},
                  .folded = ascii_lower(query),
                  .filtered = server_id ? 1 : 0,
                  .server = server_id.value_or(0),
                  .narrowing = Narrowing::none};
    const std::vector<std::string> trigrams = index_trigrams(search.folded);
    if (trigrams.empty()) {
        return search;
    }
    const auto ready = search_index_ready(db);
    if (!ready) {
        return std::unexpected(ready.error());
    }
    if (!*ready) {
        return search;  // the index is still being made: only the rows tell
    }
    std::vector<std::string> rare;
    for (const std::string& trigram : trigrams) {
        const auto rows = single_integer(
            prepare_bound(db.handle(), capped_trigram_rows, trigram, bounds.rare_trigram_rows));
        if (!rows) {
            return std::unexpected(rows.error());
        }
        if (*rows < bounds.rare_trigram_rows) {
            rare.push_back(trigram);
        }
    }
    search.narrowing = rare.empty() ? Narrowing::common : Narrowing::rare;
    search.match = all_of(rare.empty() ? trigrams : rare);
    return search;
}

std::expected<Statement, std::string> prepare_search(LocalDb& db, const Search& search,
                                                     const std::string& sql) {
    auto statement = Statement::prepare(db.handle(), sql);
    if (!statement) {
        return statement;
    }
    // Forms without the index do not name ?1: an empty text there is never read.
    for (const auto& bound :
         {statement->bind(1, search.match), statement->bind(2, search.folded),
          statement->bind(3, search.filtered), statement->bind(4, search.server)}) {
        if (!bound) {
            return std::unexpected(bound.error());
        }
    }
    return statement;
}

// ?5, ?6: the page's rows and where they start; ?7: how far a walk goes.
std::expected<std::vector<SyncedFile>, std::string> page_rows(LocalDb& db, const Search& search,
                                                              std::string_view from,
                                                              std::int64_t wanted,
                                                              std::int64_t offset,
                                                              std::int64_t walked = 0) {
    const std::string sql = "SELECT " + synced_files_table::select_list("f.") + " " +
                            std::string(from) + std::string(exact_match) +
                            std::string(newest_first) + "LIMIT ?5 OFFSET ?6";
    auto statement = prepare_search(db, search, sql);
    if (statement) {
        for (const auto& bound :
             {statement->bind(5, wanted), statement->bind(6, offset),
              walked > 0 ? statement->bind(7, walked - 1) : std::expected<void, std::string>{}}) {
            if (!bound) {
                return std::unexpected(bound.error());
            }
        }
    }
    return collect<SyncedFile>(std::move(statement), synced_file_from);
}

// Every file of the server (or of all servers): the listing the page has always had.
std::expected<std::int64_t, std::string> count_unsearched(LocalDb& db,
                                                          std::optional<std::int64_t> server_id) {
    return server_id ? single_integer(prepare_bound(
                           db.handle(), "SELECT COUNT(*) FROM synced_files WHERE server_id = ?1",
                           *server_id))
                     : single_integer(prepare_bound(
                           db.handle(), "SELECT file_count FROM synced_totals WHERE id = 1"));
}

// The matches among `from`'s rows, up to `up_to` (all of them when negative).
std::expected<std::int64_t, std::string> count_rows(LocalDb& db, const Search& search,
                                                    std::string_view from, std::int64_t up_to) {
    const std::string sql = "SELECT COUNT(*) FROM (SELECT 1 " + std::string(from) +
                            std::string(exact_match) + "LIMIT ?5)";
    auto statement = prepare_search(db, search, sql);
    if (statement) {
        if (auto bound = statement->bind(5, up_to); !bound) {
            return std::unexpected(bound.error());
        }
    }
    return single_integer(std::move(statement));
}

}  // namespace

std::expected<FoundFilesPage, std::string> find_synced_files_page(
    LocalDb& db, std::string_view query, std::optional<std::int64_t> server_id, std::int64_t limit,
    std::int64_t offset, const SearchBounds& bounds) {
    offset = std::max<std::int64_t>(offset, 0);
    // One row more than asked tells whether another page follows.
    const std::int64_t wanted = limit < 0 ? -1 : limit + 1;
    std::expected<std::vector<SyncedFile>, std::string> files;
    std::optional<std::int64_t> total;
    if (query.empty()) {
        files = list_synced_files(db, wanted, offset, server_id);
        auto counted = count_unsearched(db, server_id);
        if (!counted) {
            return std::unexpected(std::move(counted.error()));
        }
        total = *counted;
    } else {
        auto search = plan_search(db, query, server_id, bounds);
        if (!search) {
            return std::unexpected(std::move(search.error()));
        }
        if (search->narrowing == Narrowing::rare) {
            files = page_rows(db, *search, candidates_from, wanted, offset);
            if (files) {
                auto counted = count_rows(db, *search, candidates_from, -1);
                if (!counted) {
                    return std::unexpected(std::move(counted.error()));
                }
                total = *counted;
            }
        } else if (search->filtered != 0) {
            files = page_rows(db, *search, server_files, wanted, offset);
        } else {
            // The newest files first: common matches fill the page within a few rows.
            bool complete = false;
            if (wanted >= 0) {
                files = page_rows(db, *search, walked_files, wanted, offset, bounds.walked_rows);
                complete = !files || static_cast<std::int64_t>(files->size()) == wanted;
                if (!complete) {
                    // A walk that read every file is the whole answer too.
                    const auto all = count_unsearched(db, std::nullopt);
                    if (!all) {
                        return std::unexpected(all.error());
                    }
                    complete = *all <= bounds.walked_rows;
                }
            }
            if (!complete) {
                files =
                    page_rows(db, *search,
                              search->narrowing == Narrowing::common ? candidates_from : every_file,
                              wanted, offset);
            }
        }
    }
    if (!files) {
        return std::unexpected(std::move(files.error()));
    }
    FoundFilesPage page{std::move(*files), false, total};
    if (limit >= 0 && static_cast<std::int64_t>(page.files.size()) > limit) {
        page.files.resize(static_cast<std::size_t>(limit));
        page.more = true;
    } else if (!page.total && (!page.files.empty() || offset == 0)) {
        page.total = offset + static_cast<std::int64_t>(page.files.size());
    }
    return page;
}

std::expected<FoundCount, std::string> count_found_files(LocalDb& db, std::string_view query,
                                                         std::optional<std::int64_t> server_id,
                                                         const SearchBounds& bounds) {
    if (query.empty()) {
        auto counted = count_unsearched(db, server_id);
        if (!counted) {
            return std::unexpected(std::move(counted.error()));
        }
        return FoundCount{*counted, false};
    }
    const auto search = plan_search(db, query, server_id, bounds);
    if (!search) {
        return std::unexpected(search.error());
    }
    if (search->narrowing == Narrowing::rare) {
        auto counted = count_rows(db, *search, candidates_from, -1);
        if (!counted) {
            return std::unexpected(std::move(counted.error()));
        }
        return FoundCount{*counted, false};
    }
    // One past the bound tells whether more match.
    auto counted = count_rows(db, *search,
                              search->filtered != 0                    ? server_files
                              : search->narrowing == Narrowing::common ? candidates_from
                                                                       : every_file,
                              bounds.counted_matches + 1);
    if (!counted) {
        return std::unexpected(std::move(counted.error()));
    }
    if (*counted > bounds.counted_matches) {
        return FoundCount{bounds.counted_matches, true};
    }
    return FoundCount{*counted, false};
}

std::expected<std::vector<LocalServer>, std::string> list_local_servers(LocalDb& db) {
    // Hops from one server_id to the next through the index on server_id, so a
    // million files of twenty servers cost twenty lookups.
    auto statement = Statement::prepare(
        db.handle(),
        "WITH RECURSIVE ids(id) AS ("
        "SELECT MIN(server_id) FROM synced_files "
        "UNION ALL SELECT (SELECT MIN(server_id) FROM synced_files WHERE server_id > ids.id) "
        "FROM ids WHERE ids.id IS NOT NULL) "
        "SELECT id, (SELECT server_name FROM synced_files WHERE server_id = ids.id "
        "ORDER BY synced_at DESC LIMIT 1) AS name "
        "FROM ids WHERE id IS NOT NULL ORDER BY name, id");
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    std::vector<LocalServer> servers;
    for (;;) {
        const auto row = statement->step();
        if (!row) {
            return std::unexpected(row.error());
        }
        if (!*row) {
            return servers;
        }
        auto id = statement->integer(0);
        auto name = statement->text(1);
        if (!id) {
            return std::unexpected(std::move(id.error()));
        }
        if (!name) {
            return std::unexpected(std::move(name.error()));
        }
        servers.push_back({*id, std::move(*name)});
    }
}

}  // namespace zv
