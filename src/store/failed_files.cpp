/*
 * Saves the files a run failed on and reads them back a page at a time. The write numbers them
 * from 0 in `seq` and, in the same transaction, clears out the lists of older runs. The read sorts
 * by `seq`, so pages keep the order of the write. Failure kinds are stored by name and translated
 * back on reading.
 */
#include "store/failed_files.h"

#include <algorithm>
#include <utility>

#include "store/statement.h"
#include "store/transaction.h"

namespace zv {

std::expected<void, std::string> record_failed_files(LocalDb& db, std::int64_t log_id,
                                                     const std::vector<FailedFile>& files) {
    // Returns before the DELETE as well, so a run without failures prunes nothing.
    if (files.empty()) {
        return {};
    }
    const std::size_t kept = std::min(files.size(), kept_failed_files_per_run);
    return in_transaction(db, [&]() -> std::expected<void, std::string> {
        for (std::size_t i = 0; i < kept; ++i) {
            const FailedFile& file = files[i];
            auto inserted =
                execute(db.statements(),
                        "INSERT OR REPLACE INTO sync_log_failed_files (log_id, seq, version_id, "
                        "file_name, server_name, app_name, folder, kind, error) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                        log_id, static_cast<std::int64_t>(i), file.version_id, file.file_name,
                        file.server_name, file.app_name, file.folder, failure_kind_name(file.kind),
                        file.error);
            if (!inserted) {
                return inserted;
            }
        }
        // The newest runs are counted in sync_log, whether or not they had failures. With ids 1 to
        // 25 and `log_id` 25, the subquery gives 6 to 25, and the lists of 1 to 5 go. The last
        // condition keeps the list just written even if its run is not among the newest.
        return execute(db.handle(),
                       "DELETE FROM sync_log_failed_files WHERE log_id NOT IN "
                       "(SELECT id FROM sync_log ORDER BY id DESC LIMIT ?1) AND log_id <> ?2",
                       runs_with_failed_files, log_id);
    });
}

std::expected<FailedFilesPage, std::string> list_failed_files(LocalDb& db, std::int64_t log_id,
                                                              std::int64_t limit,
                                                              std::int64_t offset) {
    FailedFilesPage page;
    auto total = first_integer(prepare_bound(
        db.handle(), "SELECT COUNT(*) FROM sync_log_failed_files WHERE log_id = ?1", log_id));
    if (!total) {
        return std::unexpected(std::move(total.error()));
    }
    // Counted without limit and offset, so a page past the end has no files but still the full
    // total.
    page.total = total->value_or(0);
    auto statement = prepare_bound(
        db.handle(),
        "SELECT version_id, file_name, server_name, app_name, folder, kind, error "
        "FROM sync_log_failed_files WHERE log_id = ?1 ORDER BY seq LIMIT ?2 OFFSET ?3",
        log_id, limit, offset);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    for (;;) {
        const auto more = statement->step();
        if (!more) {
            return std::unexpected(more.error());
        }
        if (!*more) {
            return page;
        }
        auto version_id = statement->integer(0);
        if (!version_id) {
            return std::unexpected(std::move(version_id.error()));
        }
        FailedFile file{.version_id = *version_id};
        std::string kind;
        // The numbers are column positions in the SELECT above, so the two must change together.
        // The kind goes into a local text first because it still has to be translated.
        for (auto [index, into] : {std::pair{1, &file.file_name}, std::pair{2, &file.server_name},
                                   std::pair{3, &file.app_name}, std::pair{4, &file.folder},
                                   std::pair{5, &kind}, std::pair{6, &file.error}}) {
            auto text = statement->text(index);
            if (!text) {
                return std::unexpected(std::move(text.error()));
            }
            *into = std::move(*text);
        }
        const auto known = failure_kind_named(kind);
        if (!known) {
            // One unreadable kind fails the whole page; the files gathered before it are not
            // returned.
            return std::unexpected("Unknown failure kind `" + kind + "`");
        }
        file.kind = *known;
        page.files.push_back(std::move(file));
    }
}

}  // namespace zv
