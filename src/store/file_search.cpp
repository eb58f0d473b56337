#include "store/file_search.h"

#include <algorithm>
#include <string>
#include <utility>

#include "store/row_mapping.h"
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

// The rows that may match, from the index. The pattern is the query between two
// "%" with no ESCAPE (the index serves LIKE only without one), so a "%" or "_"
// of the query widens the candidates; the exact test below narrows them again.
constexpr std::string_view indexed_candidates =
    "WITH hits(id) AS ("
    "SELECT rowid FROM synced_search WHERE file_name LIKE ?1 "
    "UNION SELECT rowid FROM synced_search WHERE server_name LIKE ?1 "
    "UNION SELECT rowid FROM synced_search WHERE app_name LIKE ?1) ";
// CROSS JOIN keeps the matches driving the query; the other order would walk a
// million rows of the synced_at index looking each one up among the matches.
constexpr std::string_view indexed_from = "FROM hits CROSS JOIN synced_files f ON f.id = hits.id ";
constexpr std::string_view scanned_from = "FROM synced_files f ";
constexpr std::string_view exact_match =
    "WHERE (instr(lower(f.file_name), ?2) > 0 OR instr(lower(f.server_name), ?2) > 0 "
    "OR instr(lower(f.app_name), ?2) > 0) AND (?3 = 0 OR f.server_id = ?4) ";

std::expected<std::int64_t, std::string> single_integer(
    std::expected<Statement, std::string> statement) {
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    const auto row = statement->step();
    if (!row) {
        return std::unexpected(row.error());
    }
    if (!*row) {
        return 0;
    }
    return statement->integer(0);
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

// Every file of the server (or of all servers): the listing the page has always had.
std::expected<SyncedFilesPage, std::string> unsearched(LocalDb& db,
                                                       std::optional<std::int64_t> server_id,
                                                       std::int64_t limit, std::int64_t offset) {
    auto files = list_synced_files(db, limit, offset, server_id);
    if (!files) {
        return std::unexpected(std::move(files.error()));
    }
    std::expected<std::int64_t, std::string> total =
        server_id ? single_integer(prepare_bound(
                        db.handle(), "SELECT COUNT(*) FROM synced_files WHERE server_id = ?1",
                        *server_id))
                  : single_integer(prepare_bound(
                        db.handle(), "SELECT file_count FROM synced_totals WHERE id = 1"));
    if (!total) {
        return std::unexpected(std::move(total.error()));
    }
    return SyncedFilesPage{std::move(*files), *total};
}

}  // namespace

std::expected<SyncedFilesPage, std::string> find_synced_files(LocalDb& db, std::string_view query,
                                                              std::optional<std::int64_t> server_id,
                                                              std::int64_t limit,
                                                              std::int64_t offset) {
    if (query.empty()) {
        return unsearched(db, server_id, limit, offset);
    }
    const bool indexed = utf8_length(query) >= trigram_length;
    const std::string head = indexed ? std::string(indexed_candidates) : std::string();
    const std::string from = std::string(indexed ? indexed_from : scanned_from);
    const std::string pattern = "%" + std::string(query) + "%";
    const std::string folded = ascii_lower(query);
    const std::int64_t filtered = server_id ? 1 : 0;
    const std::int64_t server = server_id.value_or(0);

    // ?1 is unused by the scanned form; binding it anyway keeps one parameter list.
    const std::string count_sql = head + "SELECT COUNT(*) " + from + std::string(exact_match);
    const std::string page_sql = head + "SELECT f.* " + from + std::string(exact_match) +
                                 "ORDER BY f.synced_at DESC LIMIT ?5 OFFSET ?6";
    auto total = single_integer(
        bind_all(Statement::prepare(db.handle(), count_sql), pattern, folded, filtered, server));
    if (!total) {
        return std::unexpected(std::move(total.error()));
    }
    auto files =
        collect_files(bind_all(Statement::prepare(db.handle(), page_sql), pattern, folded, filtered,
                               server, limit, std::max<std::int64_t>(offset, 0)));
    if (!files) {
        return std::unexpected(std::move(files.error()));
    }
    return SyncedFilesPage{std::move(*files), *total};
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
