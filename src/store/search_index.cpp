/*
 * Adds existing synced_files rows to the search index in small steps, so that a large store need
 * not be indexed in one long transaction. The single row of synced_search_fill holds the id range
 * still to do, and its absence means the index is complete. Each step indexes a share and moves
 * the range in the same transaction, so a stopped or failed fill resumes where the last committed
 * step ended. The loop repeats steps until the range is gone or a stop is requested.
 */
#include "store/search_index.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "store/statement.h"
#include "store/transaction.h"

namespace zv {

std::expected<bool, std::string> search_index_ready(LocalDb& db) {
    const auto pending =
        first_integer(Statement::prepare(db.handle(), "SELECT COUNT(*) FROM synced_search_fill"));
    if (!pending) {
        return std::unexpected(pending.error());
    }
    return pending->value_or(0) == 0;
}

std::expected<bool, std::string> fill_search_index_step(LocalDb& db, std::int64_t rows) {
    bool complete = false;
    auto filled = in_transaction(db, [&]() -> std::expected<void, std::string> {
        // The range still to add, and the id at which this step's share ends.
        auto range = prepare_bound(
            db.handle(),
            "SELECT next_id, last_id, COALESCE((SELECT id FROM synced_files "
            "WHERE id BETWEEN f.next_id AND f.last_id ORDER BY id LIMIT 1 OFFSET ?1), "
            "f.last_id + 1) FROM synced_search_fill f",
            rows);
        if (!range) {
            return std::unexpected(std::move(range.error()));
        }
        const auto row = range->step();
        if (!row) {
            return std::unexpected(row.error());
        }
        if (!*row) {
            complete = true;
            return {};
        }
        const auto next = range->integer(0);
        const auto last = range->integer(1);
        const auto end = range->integer(2);  // first id left for the next step
        if (!next || !last || !end) {
            return std::unexpected(!next ? next.error() : !last ? last.error() : end.error());
        }
        // Assigning an error destroys the statement and so ends its read of synced_search_fill
        // before that table is changed below. The text itself is not used.
        range = std::unexpected(std::string("read"));
        auto added =
            prepare_bound(db.handle(),
                          "INSERT INTO synced_search (rowid, file_name, server_name, app_name) "
                          "SELECT id, file_name, server_name, app_name FROM synced_files "
                          "WHERE id >= ?1 AND id < ?2",
                          *next, *end);
        if (!added) {
            return std::unexpected(std::move(added.error()));
        }
        if (auto ran = added->run(); !ran) {
            return ran;
        }
        // The range includes last_id, so only an end beyond it leaves nothing to do.
        complete = *end > *last;
        auto moved = complete ? prepare_bound(db.handle(), "DELETE FROM synced_search_fill")
                              : prepare_bound(db.handle(),
                                              "UPDATE synced_search_fill SET next_id = ?1", *end);
        if (!moved) {
            return std::unexpected(std::move(moved.error()));
        }
        return moved->run();
    });
    if (!filled) {
        return std::unexpected(std::move(filled.error()));
    }
    return complete;
}

// Errors are not reported to the caller: a failed open or step is tried again after five seconds
// until a stop is requested.
void fill_search_index(const std::string& path, const std::stop_token& stop) {
    using namespace std::chrono_literals;
    std::mutex mutex;
    std::condition_variable_any wake;
    // True when `stop` was requested during the pause.
    const auto pause = [&](std::chrono::milliseconds length) {
        std::unique_lock lock(mutex);
        // The predicate is constantly false, so only the timeout or a stop request ends the wait,
        // and the wait's own result cannot tell them apart; the token is asked for that.
        return wake.wait_for(lock, stop, length, [] { return false; }) || stop.stop_requested();
    };
    std::optional<LocalDb> db;
    while (!stop.stop_requested()) {
        if (!db) {
            auto opened = LocalDb::open(path);
            if (!opened) {
                if (pause(5s)) {
                    return;
                }
                continue;
            }
            db.emplace(std::move(*opened));
        }
        const auto complete = fill_search_index_step(*db, search_fill_step_rows);
        if (complete && *complete) {
            return;
        }
        if (!complete) {
            db.reset();  // a fresh connection for the next try
        }
        if (pause(complete ? 150ms : 5s)) {
            return;
        }
    }
}

}  // namespace zv
