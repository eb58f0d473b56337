#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zv {

// Which old versions of the backup feeds may go, and why each other one
// stays. A feed is one server's application; its versions are weighed against
// each other by the time the server made them (created_at), never by when
// they were downloaded.

// The policy the user set (the settings of store/settings_table.h).
struct RetentionSettings {
    // Off: nothing is ever removed.
    bool enabled = false;
    // The newest versions of each feed that always stay; 0 reads as 1.
    std::uint32_t keep_last = 3;
    // The newest version of each of the last this-many days, ISO weeks
    // (Monday to Sunday) and calendar months (UTC) of the feed, counted back
    // from the period of its newest version (that period included).
    std::uint32_t keep_daily = 0;
    std::uint32_t keep_weekly = 0;
    std::uint32_t keep_monthly = 0;
    // MiB all the feeds' recorded files may take together; 0 = no budget.
    std::uint32_t max_folder_mib = 0;
};

// One recorded version of a feed, as its row holds it.
struct RetentionVersion {
    std::int64_t id = 0;  // the row's id
    std::int64_t version_id = 0;
    // As the server wrote it; nullopt or a text parse_server_time cannot read
    // is unknown, and such a version is never removed.
    std::optional<std::string> created_at;
    std::int64_t file_size = 0;
    std::string local_path;
    // Only "ok" versions hold a file the policy weighs; any other is left
    // out of both lists.
    std::string status;
};

struct RetentionFeed {
    std::int64_t server_id = 0;
    std::string app_name;
    // The feed watch finds its newest version overdue (sync/feed_watch.h):
    // it loses nothing while it is.
    bool late = false;
    std::vector<RetentionVersion> versions;
};

// What becomes of one version: removed (reason "") or kept with why.
struct RetentionEntry {
    std::int64_t id = 0;
    std::int64_t version_id = 0;
    std::int64_t server_id = 0;
    std::string local_path;
    std::int64_t file_size = 0;
    // "newest 3", "daily 2024-05-01", "weekly 2024-W18", "monthly 2024-05",
    // "date unknown", "feed late" (the first that holds, in that order);
    // "changed by you" is given where the file is looked at
    // (sync/retention_removal.h).
    std::string reason;

    bool operator==(const RetentionEntry&) const = default;
};

struct RetentionPlan {
    std::vector<RetentionEntry> remove;  // oldest first
    std::vector<RetentionEntry> keep;    // feed by feed, newest first

    bool operator==(const RetentionPlan&) const = default;
};

// The plan for `feeds` under `settings`. Disabled: every ok version is kept
// and its reason is "". Otherwise, within each feed (newest created_at first,
// then the higher version id; unknown times after every known one):
//   - the newest keep_last are kept ("newest {keep_last}");
//   - the newest version of each day, week and month in the windows is kept
//     ("daily YYYY-MM-DD", "weekly YYYY-Www", "monthly YYYY-MM");
//   - a version whose time is unknown is kept ("date unknown");
//   - in a late feed every other version is kept ("feed late");
//   - the rest are removed.
// Then, while the ok versions kept weigh more than max_folder_mib MiB, the
// oldest version kept only for a day, week or month (across feeds) is
// removed too; the newest keep_last, the unknown ones and a late feed's are
// never removed for the budget. Pure; thread-safe.
[[nodiscard]] RetentionPlan plan_retention(std::span<const RetentionFeed> feeds,
                                           const RetentionSettings& settings);

}  // namespace zv
