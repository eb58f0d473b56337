#include "store/file_search.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "store/row_mapping.h"
#include "store/search_index.h"
#include "store/statement.h"

namespace zv {
namespace {

// The trigram index finds nothing for a piece of text shorter than one trigram.
constexpr std::size_t trigram_length = 3;

// SQLite's lower() folds ASCII letters only; the query is folded the same way
// so that both sides of instr() agree.
std::string ascii_lower(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return folded;
}

std::size_t utf8_length(std::string_view text) {
    std::size_t characters = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++characters;
        }
    }
    return characters;
}

// The rows that may match, from the index: those that hold every trigram of
// the query in any of their names (?1, all_trigrams below), a bound from above
// that the index answers alone; the exact test below narrows it. (A LIKE on
// one column would read each candidate's names from synced_files, since an
// index without details does not know the column: three reads per candidate.)
constexpr std::string_view indexed_candidates =
    "WITH hits(id) AS (SELECT rowid FROM synced_search WHERE synced_search MATCH ?1) ";
// CROSS JOIN keeps the matches driving the query; the other order would walk a
// million rows of the synced_at index looking each one up among the matches.
constexpr std::string_view indexed_from = "FROM hits CROSS JOIN synced_files f ON f.id = hits.id ";
constexpr std::string_view scanned_from = "FROM synced_files f ";
constexpr std::string_view exact_match =
    "WHERE (instr(lower(f.file_name), ?2) > 0 OR instr(lower(f.server_name), ?2) > 0 "
    "OR instr(lower(f.app_name), ?2) > 0) AND (?3 = 0 OR f.server_id = ?4) ";
// The same test for a walk along an index in synced_at order: with the server
// named as a plain equality the planner walks that server's part of
// idx_synced_server_at, otherwise idx_synced_at, and stops at the page's end.
constexpr std::string_view ordered_match_all =
    "FROM synced_files f INDEXED BY idx_synced_at "
    "WHERE (instr(lower(f.file_name), ?2) > 0 OR instr(lower(f.server_name), ?2) > 0 "
    "OR instr(lower(f.app_name), ?2) > 0) ";
constexpr std::string_view ordered_match_server =
    "FROM synced_files f INDEXED BY idx_synced_server_at "
    "WHERE f.server_id = ?4 AND (instr(lower(f.file_name), ?2) > 0 "
    "OR instr(lower(f.server_name), ?2) > 0 OR instr(lower(f.app_name), ?2) > 0) ";
// How many rows hold every trigram of the query in any of their names, up to ?2.
constexpr std::string_view capped_candidates =
    "SELECT COUNT(*) FROM (SELECT 1 FROM synced_search WHERE synced_search MATCH ?1 LIMIT ?2)";

// The query as an FTS5 expression: each of its trigrams (three characters,
// overlapping) quoted as a string and all of them required. A phrase would
// say the same more exactly but is not served by an index without details.
std::string all_trigrams(std::string_view query) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < query.size(); ++i) {
        if ((static_cast<unsigned char>(query[i]) & 0xC0) != 0x80) {
            starts.push_back(i);
        }
    }
    starts.push_back(query.size());
    std::string expression;
    for (std::size_t c = 0; c + trigram_length < starts.size(); ++c) {
        const std::string_view trigram =
            query.substr(starts[c], starts[c + trigram_length] - starts[c]);
        if (!expression.empty()) {
            expression += " AND ";
        }
        expression += '"';
        for (const char ch : trigram) {
            expression += ch;
            if (ch == '"') {
                expression += '"';
            }
        }
        expression += '"';
    }
    return expression;
}

// A count's single integer; a query that gives no row counts nothing.
std::expected<std::int64_t, std::string> single_integer(
    std::expected<Statement, std::string> statement) {
    auto value = first_integer(std::move(statement));
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    return value->value_or(0);
}

std::expected<std::vector<SyncedFile>, std::string> collect_files(
    std::expected<Statement, std::string> statement) {
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    std::vector<SyncedFile> files;
    for (;;) {
        const auto row = statement->step();
        if (!row) {
            return std::unexpected(row.error());
        }
        if (!*row) {
            return files;
        }
        auto file = synced_file_from(*statement);
        if (!file) {
            return std::unexpected(std::move(file.error()));
        }
        files.push_back(std::move(*file));
    }
}

// The parameters every form of the search binds, in the order of ?1 to ?4.
struct SearchTerms {
    std::string trigrams;  // ?1: every trigram of the query, for the index
    std::string folded;    // ?2: the query, ASCII letters in lower case
    std::int64_t filtered = 0;
    std::int64_t server = 0;
    bool indexed = false;  // long enough for the trigram index

    SearchTerms(std::string_view query_text, std::optional<std::int64_t> server_id)
        : trigrams(all_trigrams(query_text)),
          folded(ascii_lower(query_text)),
          filtered(server_id ? 1 : 0),
          server(server_id.value_or(0)),
          indexed(utf8_length(query_text) >= trigram_length) {}
};

// Whether the index offers at least `dense_search_candidates` rows: then
// matches are common enough that walking the files newest first reaches a
// page's end soon, while joining every match would cost seconds at a million.
std::expected<bool, std::string> many_candidates(LocalDb& db, const SearchTerms& terms,
                                                 std::int64_t many = dense_search_candidates) {
    if (!terms.indexed) {
        return true;  // a short query: no index to ask, and most such pieces are common
    }
    const auto ready = search_index_ready(db);
    if (!ready) {
        return std::unexpected(ready.error());
    }
    if (!*ready) {
        return true;  // the index is still being made: every form that reads the rows
    }
    auto candidates =
        single_integer(prepare_bound(db.handle(), capped_candidates, terms.trigrams, many));
    if (!candidates) {
        return std::unexpected(std::move(candidates.error()));
    }
    return *candidates >= many;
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

}  // namespace

std::expected<FoundFilesPage, std::string> find_synced_files_page(
    LocalDb& db, std::string_view query, std::optional<std::int64_t> server_id, std::int64_t limit,
    std::int64_t offset) {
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
        const SearchTerms terms(query, server_id);
        const auto dense = many_candidates(db, terms);
        if (!dense) {
            return std::unexpected(dense.error());
        }
        if (*dense) {
            const std::string sql =
                "SELECT f.* " + std::string(server_id ? ordered_match_server : ordered_match_all) +
                "ORDER BY f.synced_at DESC LIMIT ?5 OFFSET ?6";
            files =
                collect_files(bind_all(Statement::prepare(db.handle(), sql), terms.trigrams,
                                       terms.folded, terms.filtered, terms.server, wanted, offset));
        } else {
            const std::string sql = std::string(indexed_candidates) + "SELECT f.* " +
                                    std::string(indexed_from) + std::string(exact_match) +
                                    "ORDER BY f.synced_at DESC LIMIT ?5 OFFSET ?6";
            files =
                collect_files(bind_all(Statement::prepare(db.handle(), sql), terms.trigrams,
                                       terms.folded, terms.filtered, terms.server, wanted, offset));
            if (files) {
                auto counted = count_found_files(db, query, server_id);
                if (!counted) {
                    return std::unexpected(std::move(counted.error()));
                }
                total = *counted;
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

std::expected<std::int64_t, std::string> count_found_files(LocalDb& db, std::string_view query,
                                                           std::optional<std::int64_t> server_id) {
    if (query.empty()) {
        return count_unsearched(db, server_id);
    }
    const SearchTerms terms(query, server_id);
    // A lookup per match costs about seven times what reading a row in one
    // pass does (12 against 1.8 µs at a million files): up to 150,000 of the
    // index's matches are joined; more are counted in one pass over the files.
    // With the server filter, a pass over that server's part of its index.
    const auto dense = many_candidates(db, terms, server_id ? dense_search_candidates : 150000);
    if (!dense) {
        return std::unexpected(dense.error());
    }
    const std::string sql =
        !*dense ? std::string(indexed_candidates) + "SELECT COUNT(*) " + std::string(indexed_from) +
                      std::string(exact_match)
        : server_id ? "SELECT COUNT(*) " + std::string(ordered_match_server)
                    : "SELECT COUNT(*) " + std::string(scanned_from) + std::string(exact_match);
    return single_integer(bind_all(Statement::prepare(db.handle(), sql), terms.trigrams,
                                   terms.folded, terms.filtered, terms.server));
}

std::expected<SyncedFilesPage, std::string> find_synced_files(LocalDb& db, std::string_view query,
                                                              std::optional<std::int64_t> server_id,
                                                              std::int64_t limit,
                                                              std::int64_t offset) {
    auto page = find_synced_files_page(db, query, server_id, limit, offset);
    if (!page) {
        return std::unexpected(std::move(page.error()));
    }
    if (const auto& known_total = page->total; known_total) {
        return SyncedFilesPage{std::move(page->files), *known_total};
    }
    auto total = count_found_files(db, query, server_id);
    if (!total) {
        return std::unexpected(std::move(total.error()));
    }
    return SyncedFilesPage{std::move(page->files), *total};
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
