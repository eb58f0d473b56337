/*
 * Builds a retention plan from the stored rows, checks the planned files against the disk, and
 * deletes them while marking their rows. These are separate calls: planning works from the rows,
 * hold_changed_files moves entries whose file does not match its row over to the kept ones, and
 * remove_old_versions repeats that check just before each deletion. Both disk steps go down from
 * the sync folder one folder at a time instead of opening a recorded path whole. A failure on one
 * file is noted and the remaining entries are still worked through.
 */
#include "sync/retention_removal.h"

#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "platform/failure.h"
#include "store/feed_versions.h"
#include "store/migration_created_at.h"
#include "store/retention_rows.h"
#include "store/settings_table.h"
#include "sync/feed_watch.h"

namespace zv {
namespace {

constexpr std::string_view changed_by_you = "changed by you";

// The names of `local_path` below `sync_folder`, or none when it does not lie
// below it or a name would step out of it or into the staging folder.
std::optional<std::vector<std::string>> names_below(const std::string& sync_folder,
                                                    const std::string& local_path) {
    std::string_view folder = sync_folder;
    // Trailing slashes are dropped so that the prefix test below works for either spelling, but a
    // lone "/" is left as it is.
    while (folder.size() > 1 && folder.ends_with('/')) {
        folder.remove_suffix(1);
    }
    std::string_view path = local_path;
    if (!path.starts_with(folder) || path.size() <= folder.size()) {
        return std::nullopt;
    }
    path.remove_prefix(folder.size());
    // A shared prefix is not enough: "/data/sync2/a" starts with "/data/sync" but does not lie
    // below it, so a slash must follow. For "/" that slash is already part of the folder.
    if (folder != "/") {
        if (!path.starts_with('/')) {
            return std::nullopt;
        }
        path.remove_prefix(1);
    }
    std::vector<std::string> names;
    while (!path.empty()) {
        const std::size_t end = path.find('/');
        const std::string_view name = path.substr(0, end);
        // An empty name comes from a doubled slash. One bad name refuses the whole path, and both
        // callers then treat the file as changed and leave it alone.
        if (name.empty() || name == "." || name == ".." || name == ".zorvane-staging") {
            return std::nullopt;
        }
        names.emplace_back(name);
        path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);
    }
    // Reached when the path is the sync folder followed by just a slash, which names no file.
    if (names.empty()) {
        return std::nullopt;
    }
    return names;
}

// The folders from the sync folder down to the one that holds the file: the
// last of them holds it. Empty when a folder cannot be reached without a link.
std::vector<std::unique_ptr<Folder>> open_chain(const Env& system, const std::string& sync_folder,
                                                const std::vector<std::string>& names) {
    std::vector<std::unique_ptr<Folder>> chain;
    auto top = system.open_folder(sync_folder, false);
    if (!top) {
        return {};
    }
    chain.push_back(std::move(*top));
    // The last name is the file itself and is not opened, so the chain is as long as `names`: for
    // server, app, date and file it holds the sync folder, server, app and date folders.
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        auto child = chain.back()->open_child(names[i], false);
        if (!child) {
            // The folders opened so far are given up too, since callers take the last one in the
            // chain for the file's holder.
            return {};
        }
        chain.push_back(std::move(*child));
    }
    return chain;
}

// True only for a regular file of this user with no second name, whose size is exactly the
// recorded one. The sign is checked before the cast, as a negative size would turn into a huge
// unsigned one.
bool still_ours(const Folder& holder, const std::string& name, std::int64_t file_size) {
    if (holder.kind_of(name) != EntryKind::file) {
        return false;
    }
    const auto identity = holder.identity_of(name);
    return identity && identity->regular && identity->owned_by_me && identity->links == 1 &&
           file_size >= 0 && identity->size == static_cast<std::uint64_t>(file_size);
}

FailureRow removal_failure(const RetentionEntry& entry, std::string_view file_name,
                           FailureKind kind, const std::string& reason) {
    const std::string line =
        "[sync] Could not remove old version " + entry.local_path + ": " + reason;
    return FailureRow{.line = line,
                      .file_name = std::string(file_name),
                      .scope = FailureScope::other,
                      .kind = kind,
                      .version_id = entry.version_id,
                      .subject = {},
                      .error = line};
}

// The date folder of the layout {server}/{app}/{date}/{file} goes once empty.
void remove_empty_date_folder(const std::vector<std::unique_ptr<Folder>>& chain,
                              const std::vector<std::string>& names,
                              const std::string& local_path) {
    // Four names make the chain's last folder the date folder and the one before it the
    // application's, which is what the fixed indexes below rely on. Any other depth leaves the
    // folders as they are.
    if (names.size() != 4 || chain.size() != 4 || !date_folder_of(local_path)) {
        return;
    }
    const Folder& application = *chain[2];
    if (!chain[3]->entries().empty()) {
        return;
    }
    // ENOTEMPTY when a file arrived meanwhile: then it stays, as it should.
    static_cast<void>(application.remove_empty_folder(names[2]));
}

}  // namespace

// A count that gives no value falls back to the default RetentionSettings has for it, so that
// keep_last becomes 3 and the others 0, which switches them off.
RetentionSettings read_retention_settings(LocalDb& db) {
    return RetentionSettings{
        .enabled = read_flag_setting(db, setting::retention_enabled),
        .keep_last = read_count_setting(db, setting::keep_last).value_or(3),
        .keep_daily = read_count_setting(db, setting::keep_daily).value_or(0),
        .keep_weekly = read_count_setting(db, setting::keep_weekly).value_or(0),
        .keep_monthly = read_count_setting(db, setting::keep_monthly).value_or(0),
        .max_folder_mib = read_count_setting(db, setting::max_folder_mib).value_or(0),
    };
}

std::expected<RetentionPlan, std::string> plan_stored_retention(LocalDb& db,
                                                                std::string_view origin,
                                                                const RetentionSettings& settings,
                                                                std::chrono::sys_seconds now) {
    auto rows = list_retention_rows(db, origin);
    if (!rows) {
        return std::unexpected(std::move(rows.error()));
    }
    auto histories = list_feed_versions(db, origin);
    if (!histories) {
        return std::unexpected(std::move(histories.error()));
    }
    // Lateness is worked out per server and application before the rows are grouped, because each
    // feed needs it when it is created.
    std::map<std::pair<std::int64_t, std::string>, bool> late;
    for (const FeedVersions& history : *histories) {
        late[{history.server_id, history.app_name}] =
            watch_feed(history, now).state == FeedState::late;
    }
    std::vector<RetentionFeed> feeds;
    for (RetentionRow& row : *rows) {
        // A new feed starts whenever the server or application changes from one row to the next,
        // so the rows must come grouped by both. A feed split in two would be weighed as two, each
        // keeping its own newest versions.
        if (feeds.empty() || feeds.back().server_id != row.server_id ||
            feeds.back().app_name != row.app_name) {
            feeds.push_back(RetentionFeed{.server_id = row.server_id,
                                          .app_name = row.app_name,
                                          .late = late[{row.server_id, row.app_name}],
                                          .versions = {}});
        }
        feeds.back().versions.push_back(RetentionVersion{.id = row.id,
                                                         .version_id = row.version_id,
                                                         .created_at = std::move(row.created_at),
                                                         .file_size = row.file_size,
                                                         .local_path = std::move(row.local_path),
                                                         .status = std::move(row.status)});
    }
    return plan_retention(feeds, settings);
}

// Meant for a finished plan: it changes the plan in place, and the entries it holds back are added
// behind those already kept, outside their order by feed.
void hold_changed_files(const Env& system, const std::string& sync_folder, RetentionPlan& plan) {
    std::vector<RetentionEntry> removable;
    for (RetentionEntry& entry : plan.remove) {
        const auto names = names_below(sync_folder, entry.local_path);
        bool ours = false;
        if (names) {
            const auto chain = open_chain(system, sync_folder, *names);
            ours = !chain.empty() && still_ours(*chain.back(), names->back(), entry.file_size);
        }
        // A path outside the sync folder, a folder that cannot be opened and a file that differs
        // all end the same way: the entry is kept.
        if (ours) {
            removable.push_back(std::move(entry));
        } else {
            entry.reason = changed_by_you;
            plan.keep.push_back(std::move(entry));
        }
    }
    plan.remove = std::move(removable);
}

RetentionRemovals remove_old_versions(const Env& system, LocalDb& db,
                                      const std::string& sync_folder,
                                      std::span<const RetentionEntry> entries) {
    RetentionRemovals done;
    for (const RetentionEntry& entry : entries) {
        // Copies the entry, since the caller's list is read-only, and reports it as changed rather
        // than as a failure.
        const auto keep_as_changed = [&] {
            RetentionEntry kept = entry;
            kept.reason = changed_by_you;
            done.changed.push_back(std::move(kept));
        };
        const auto names = names_below(sync_folder, entry.local_path);
        if (!names || names->empty()) {
            keep_as_changed();
            continue;
        }
        const std::vector<std::unique_ptr<Folder>> chain = open_chain(system, sync_folder, *names);
        const std::string& file_name = names->back();
        // Checked here even for entries that passed hold_changed_files, as the file may have been
        // replaced since.
        if (chain.empty() || !still_ours(*chain.back(), file_name, entry.file_size)) {
            keep_as_changed();
            continue;
        }
        // The file goes before its row is marked. The other way round, a failed removal would
        // leave a file on disk whose row is already marked as pruned.
        if (auto removed = chain.back()->remove(file_name); !removed) {
            done.failures.push_back(removal_failure(
                entry, file_name, disk_failure_kind(removed.error(), FailureKind::disk),
                removed.error().message()));
            continue;
        }
        auto marked = mark_pruned(db, entry.id, entry.file_size);
        if (!marked) {
            // The file is gone and its row still says ok: a check of the local
            // copies finds it missing, and the next run fetches it again.
            done.failures.push_back(
                removal_failure(entry, file_name, FailureKind::record, marked.error()));
            continue;
        }
        // The totals count only files whose row mark_pruned reports as marked, so a file can be
        // gone without being counted.
        if (*marked) {
            ++done.files;
            done.bytes += entry.file_size;
        }
        // Comes last because the folder can only be empty once the file is gone. After a failed
        // removal or marking this step is skipped and the folder stays.
        remove_empty_date_folder(chain, *names, entry.local_path);
    }
    return done;
}

}  // namespace zv
