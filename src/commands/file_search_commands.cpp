/*
 * Answers the searches over recorded files by decoding arguments, asking the store and turning its
 * result into JSON. Arguments are read before the database is opened, so a bad one fails without
 * touching the store. The page search and the count share one decoder for the query and the
 * server, so both read these arguments alike. Each handler opens a connection of its own and
 * returns the first error it meets.
 */
#include "commands/file_search_commands.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "commands/command_answer.h"
#include "commands/command_args.h"
#include "commands/result_records.h"
#include "store/file_search.h"
#include "store/store_paths.h"

namespace zv {

namespace {

struct SearchArgs {
    std::string query;
    std::optional<std::int64_t> server_id;
};

// The query is checked first, so when both arguments are bad its error is the one answered. The
// outer layer of `server_id` tells whether decoding worked, the inner optional whether a server
// was given; the final dereference strips the outer one.
std::expected<SearchArgs, std::string> search_args(const CommandArgs& args) {
    auto query = args.bounded_text("query", max_search_query_characters);
    if (!query) {
        return std::unexpected(query.error());
    }
    const auto server_id = args.optional_i64("serverId");
    if (!server_id) {
        return std::unexpected(server_id.error());
    }
    return SearchArgs{std::move(*query), *server_id};
}

}  // namespace

CommandAnswer find_synced_files(const CommandServices& services, const CommandCall& call) {
    const CommandArgs args(call.args, call.bytes_payload, "find_synced_files");
    const auto search = search_args(args);
    if (!search) {
        return std::unexpected(search.error());
    }
    const auto page = args.page();
    if (!page) {
        return std::unexpected(page.error());
    }
    auto db = open_db(services.folders);
    if (!db) {
        return std::unexpected(db.error());
    }
    auto found =
        find_synced_files_page(*db, search->query, search->server_id, page->limit, page->offset);
    if (!found) {
        return std::unexpected(std::move(found.error()));
    }
    return to_json(*found);
}

CommandAnswer count_found_files(const CommandServices& services, const CommandCall& call) {
    const CommandArgs args(call.args, call.bytes_payload, "count_found_files");
    const auto search = search_args(args);
    if (!search) {
        return std::unexpected(search.error());
    }
    auto db = open_db(services.folders);
    if (!db) {
        return std::unexpected(db.error());
    }
    // The store's function has the same name as this command; the arguments, beginning with the
    // database, select that overload.
    const auto counted = zv::count_found_files(*db, search->query, search->server_id);
    if (!counted) {
        return std::unexpected(counted.error());
    }
    return to_json(*counted);
}

CommandAnswer get_local_servers(const CommandServices& services, const CommandCall& /*call*/) {
    auto db = open_db(services.folders);
    if (!db) {
        return std::unexpected(db.error());
    }
    auto servers = list_local_servers(*db);
    if (!servers) {
        return std::unexpected(std::move(servers.error()));
    }
    return to_json(*servers);
}

}  // namespace zv
