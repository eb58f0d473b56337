/*
 * Keeps a number beside each version's creation time and uses it to page through a feed and search
 * it by moment. read_version_times has to run first: it fills the numbers still NULL, and the page
 * and "as of" queries pass over rows without one. The queries that give versions select the
 * record's columns followed by the two times, and version_from maps such a row by position. A time
 * that cannot be read is stored as unknown_created_seconds, the lowest 64-bit value, which sorts
 * last in descending order and becomes nullopt in a RecordedVersion.
 */
#include "store/version_timeline.h"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

#include "store/row_mapping.h"
#include "store/statement.h"
#include "store/synced_files_table.h"
#include "store/transaction.h"

namespace zv {
namespace {

// Rows read per transaction: short enough not to hold a sync run's writes
// back for long.
constexpr std::int64_t times_per_transaction = 20000;
// Upper bound of a page, whatever limit the caller asks for.
constexpr std::int64_t max_page_versions = 1000;

// version_from relies on this order: the record's columns, then created_at, then created_seconds.
// find_recorded_version writes its own list and must keep to the same order.
const std::string& version_columns() {
    static const std::string columns =
        synced_files_table::select_list() + ", created_at, created_seconds";
    return columns;
}

// The row of version_columns(): the record, then the two times.
std::expected<RecordedVersion, std::string> version_from(const Statement& row) {
    auto file = synced_file_from(row);
    if (!file) {
        return std::unexpected(std::move(file.error()));
    }
    // The two extra columns follow the record's.
    static const int created_at_index = [] {
        // Counts the columns select_list names. With 13 of them at places 0 to 12, created_at is
        // at 13 and created_seconds at 14. Counting keeps this right when a column is added to the
        // record.
        int index = 0;
        for (const auto& column : synced_files_table::columns) {
            if (!std::holds_alternative<std::monostate>(column.read)) {
                ++index;
            }
        }
        return index;
    }();
    auto created_at = row.optional_text(created_at_index);
    if (!created_at) {
        return std::unexpected(std::move(created_at.error()));
    }
    // The queries never hand over a NULL here: the page and "as of" conditions leave such rows
    // out, and find_recorded_version replaces it through COALESCE.
    auto seconds = row.integer(created_at_index + 1);
    if (!seconds) {
        return std::unexpected(std::move(seconds.error()));
    }
    RecordedVersion version{.file = std::move(*file),
                            .created_at = std::move(*created_at),
                            .created_seconds = std::nullopt};
    // The stored marker turns into nullopt here; cursor_after turns it back.
    if (*seconds != unknown_created_seconds) {
        version.created_seconds = *seconds;
    }
    return version;
}

// The reader as an SQL function of one text argument, for the one UPDATE that
// reads a batch of rows (far quicker than a statement per row).
void read_time_in_sql(sqlite3_context* context, int /*count*/, sqlite3_value** values) {
    // The pointer ReadFunction registered. The reader belongs to the caller of read_version_times
    // and is only borrowed.
    const auto* read = static_cast<const CreatedAtReader*>(sqlite3_user_data(context));
    // Takes in a NULL created_at. The function gives a number in this case too, never NULL,
    // because a row left NULL would be picked again by the next batch.
    if (sqlite3_value_type(values[0]) != SQLITE_TEXT) {
        sqlite3_result_int64(context, unknown_created_seconds);
        return;
    }
    // The text is asked for before its size, so that the byte count belongs to the UTF-8 form just
    // fetched.
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
    const auto size = static_cast<std::size_t>(sqlite3_value_bytes(values[0]));
    const std::optional<std::int64_t> seconds = (*read)(std::string_view(text, size));
    sqlite3_result_int64(context, seconds.value_or(unknown_created_seconds));
}

constexpr std::string_view read_function_name = "zv_read_created_at";

// Registers the reader for the connection while it lives, and removes it after.
class ReadFunction {
  public:
    // Keeps only the address of `read`, so the reader must outlive this object. The cast is needed
    // because SQLite takes a plain void pointer; read_time_in_sql uses it as const again.
    ReadFunction(sqlite3* db, const CreatedAtReader& read) : db_(db) {
        status_ = sqlite3_create_function_v2(db_, read_function_name.data(), 1, SQLITE_UTF8,
                                             const_cast<CreatedAtReader*>(&read), read_time_in_sql,
                                             nullptr, nullptr, nullptr);
    }
    ~ReadFunction() {
        // Registering the same name, argument count and encoding with null callbacks removes the
        // function, so no later statement can reach a reader that is gone.
        sqlite3_create_function_v2(db_, read_function_name.data(), 1, SQLITE_UTF8, nullptr, nullptr,
                                   nullptr, nullptr, nullptr);
    }
    // A copy would remove the function while the other object still counts on it.
    ReadFunction(const ReadFunction&) = delete;
    ReadFunction& operator=(const ReadFunction&) = delete;

    [[nodiscard]] bool registered() const { return status_ == SQLITE_OK; }

  private:
    sqlite3* db_;
    int status_ = SQLITE_ERROR;
};

// Serves the queries that match at most one row: no row is a success holding nullopt, while an SQL
// or mapping error stays a failure.
std::expected<std::optional<RecordedVersion>, std::string> first_version(
    std::expected<Statement, std::string> statement) {
    auto versions = collect<RecordedVersion>(std::move(statement), version_from);
    if (!versions) {
        return std::unexpected(std::move(versions.error()));
    }
    if (versions->empty()) {
        return std::nullopt;
    }
    return std::move(versions->front());
}

}  // namespace

std::expected<std::int64_t, std::string> read_version_times(LocalDb& db,
                                                            const CreatedAtReader& read) {
    // Declared outside the loop so that the function exists for every batch; it is removed on each
    // way out.
    const ReadFunction function(db.handle(), read);
    if (!function.registered()) {
        return std::unexpected(std::string(sqlite3_errmsg(db.handle())));
    }
    // Batches by id through the partial index of the rows still to read.
    static const std::string sql =
        "UPDATE synced_files SET created_seconds = " + std::string(read_function_name) +
        "(created_at) WHERE id IN (SELECT id FROM synced_files WHERE created_seconds IS NULL "
        "ORDER BY id LIMIT ?1)";
    std::int64_t total = 0;
    for (;;) {
        std::int64_t batch = 0;
        auto written = in_transaction(db, [&]() -> std::expected<void, std::string> {
            auto updated = execute(db.handle(), sql, times_per_transaction);
            if (!updated) {
                return updated;
            }
            // Read straight after the UPDATE, since it reports the rows changed by the
            // connection's latest writing statement.
            batch = sqlite3_changes64(db.handle());
            return {};
        });
        // Only the failing batch is rolled back. Earlier ones stay committed, and a later call
        // goes on with the rows still NULL.
        if (!written) {
            return std::unexpected(std::move(written.error()));
        }
        total += batch;
        // A batch that is not full was the last. With 45000 rows the batches are 20000, 20000 and
        // 5000; with exactly 40000, a third batch of 0 ends the loop.
        if (batch < times_per_transaction) {
            return total;
        }
    }
}

// Takes the last version of a page. One of unknown time gets the stored marker, so the next page
// goes on among the undated versions by falling id.
VersionCursor cursor_after(const RecordedVersion& version) {
    return VersionCursor{
        .created_seconds = version.created_seconds.value_or(unknown_created_seconds),
        .id = version.file.id};
}

std::expected<VersionPage, std::string> list_feed_versions_page(LocalDb& db, const FeedKey& feed,
                                                                std::optional<VersionCursor> after,
                                                                std::int64_t limit) {
    // A limit of 0 or less becomes 1 and 5000 becomes 1000, so the limit + 1 bound below lies
    // between 2 and 1001.
    limit = std::clamp<std::int64_t>(limit, 1, max_page_versions);
    // One row past the page tells whether more follow. The row value compares
    // time, then id, as the index orders them, so the page is a range of it.
    static const std::string first_sql =
        "SELECT " + version_columns() +
        " FROM synced_files WHERE origin = ?1 AND server_id = ?2 AND app_name = ?3"
        " AND created_seconds IS NOT NULL ORDER BY created_seconds DESC, id DESC LIMIT ?4";
    // After the cursor (100, 7) come (100, 6) and (99, 50), but not (100, 8). A NULL time makes
    // the comparison NULL, so unread rows drop out without a condition of their own.
    static const std::string after_sql =
        "SELECT " + version_columns() +
        " FROM synced_files WHERE origin = ?1 AND server_id = ?2 AND app_name = ?3"
        " AND (created_seconds, id) < (?5, ?6)"
        " ORDER BY created_seconds DESC, id DESC LIMIT ?4";
    // Both statements share ?1 to ?4; only the one with a cursor has ?5 and ?6, so the binding has
    // to follow the same choice as the SQL.
    auto statement =
        after ? bind_all(Statement::prepare(db.handle(), after_sql), std::string_view(feed.origin),
                         feed.server_id, std::string_view(feed.app_name), limit + 1,
                         after->created_seconds, after->id)
              : bind_all(Statement::prepare(db.handle(), first_sql), std::string_view(feed.origin),
                         feed.server_id, std::string_view(feed.app_name), limit + 1);
    auto versions = collect<RecordedVersion>(std::move(statement), version_from);
    if (!versions) {
        return std::unexpected(std::move(versions.error()));
    }
    VersionPage page{.versions = std::move(*versions), .more = false};
    // At a limit of 50, a 51st row only shows that more follow. It is dropped and comes first on
    // the next page, whose cursor is made from the 50th.
    if (static_cast<std::int64_t>(page.versions.size()) > limit) {
        page.versions.pop_back();
        page.more = true;
    }
    return page;
}

std::expected<std::optional<RecordedVersion>, std::string> find_version_as_of(
    LocalDb& db, const FeedKey& feed, std::int64_t at_or_before) {
    // With versions at 100, 200 and 300, the moment 250 finds the one at 200. The lower bound is
    // needed because the marker for an unknown time is below every moment and would otherwise
    // match when nothing dated does.
    static const std::string sql =
        "SELECT " + version_columns() +
        " FROM synced_files WHERE origin = ?1 AND server_id = ?2 AND app_name = ?3"
        " AND created_seconds <= ?4 AND created_seconds > ?5"
        " ORDER BY created_seconds DESC, id DESC LIMIT 1";
    return first_version(bind_all(
        Statement::prepare(db.handle(), sql), std::string_view(feed.origin), feed.server_id,
        std::string_view(feed.app_name), at_or_before, unknown_created_seconds));
}

// The table's UNIQUE (origin, version_id) allows one row at most, so no order or limit is needed.
std::expected<std::optional<RecordedVersion>, std::string> find_recorded_version(
    LocalDb& db, std::string_view origin, std::int64_t version_id) {
    // A row whose time is not read yet is found too; it reads as unknown.
    static const std::string sql = "SELECT " + synced_files_table::select_list() +
                                   ", created_at, COALESCE(created_seconds, ?3)"
                                   " FROM synced_files WHERE origin = ?1 AND version_id = ?2";
    return first_version(bind_all(Statement::prepare(db.handle(), sql), origin, version_id,
                                  unknown_created_seconds));
}

// A server has a row for each recorded version, so DISTINCT reduces them to one id. Several ids
// come back when servers share the name.
std::expected<std::vector<std::int64_t>, std::string> servers_named(LocalDb& db,
                                                                    std::string_view origin,
                                                                    std::string_view server_name) {
    return collect<std::int64_t>(
        bind_all(Statement::prepare(db.handle(),
                                    "SELECT DISTINCT server_id FROM synced_files "
                                    "WHERE origin = ?1 AND server_name = ?2 ORDER BY server_id"),
                 origin, server_name),
        [](const Statement& row) { return row.integer(0); });
}

}  // namespace zv
