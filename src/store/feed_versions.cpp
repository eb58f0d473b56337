/*
 * Groups the recorded versions of one origin into feeds in a single pass over sorted rows. Each
 * row opens a new feed or extends the last one, so the method depends on the ORDER BY: without it
 * one feed could appear several times. The first error ends the pass, and no partial list is
 * returned.
 */
#include "store/feed_versions.h"

#include <optional>
#include <utility>

#include "store/statement.h"

namespace zv {

std::expected<std::vector<FeedVersions>, std::string> list_feed_versions(LocalDb& db,
                                                                         std::string_view origin) {
    // By id within a feed, so that the last row read names the server as it
    // was called most recently.
    auto statement =
        Statement::prepare(db.handle(),
                           "SELECT server_id, server_name, app_name, created_at FROM synced_files "
                           "WHERE origin = ?1 ORDER BY server_id, app_name, id");
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    if (auto bound = statement->bind(1, origin); !bound) {
        return std::unexpected(std::move(bound.error()));
    }
    std::vector<FeedVersions> feeds;
    for (;;) {
        const auto row = statement->step();
        if (!row) {
            return std::unexpected(row.error());
        }
        if (!*row) {
            return feeds;
        }
        auto server_id = statement->integer(0);
        if (!server_id) {
            return std::unexpected(server_id.error());
        }
        auto server_name = statement->text(1);
        if (!server_name) {
            return std::unexpected(server_name.error());
        }
        auto app_name = statement->text(2);
        if (!app_name) {
            return std::unexpected(app_name.error());
        }
        auto created_at = statement->optional_text(3);
        if (!created_at) {
            return std::unexpected(created_at.error());
        }
        // Comparing with the last feed is enough, as rows of one feed are adjacent: (1, a), (1,
        // a), (1, b), (2, b) give three feeds.
        if (feeds.empty() || feeds.back().server_id != *server_id ||
            feeds.back().app_name != *app_name) {
            feeds.push_back(FeedVersions{.server_id = *server_id,
                                         .server_name = {},
                                         .app_name = std::move(*app_name),
                                         .created_at = {}});
        }
        FeedVersions& feed = feeds.back();
        // Overwritten by each row, so the highest id wins. The name is kept per feed, so two
        // applications of one server can carry different ones.
        feed.server_name = std::move(*server_name);
        // A version without a time adds nothing here, but its feed is already in the list. The
        // times stand in id order, which need not be time order.
        if (std::optional<std::string>& time = *created_at; time.has_value()) {
            feed.created_at.push_back(std::move(*time));
        }
    }
}

}  // namespace zv
