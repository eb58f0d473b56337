#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "store/local_db.h"
#include "store/run_failures.h"
#include "sync/retention_policy.h"

namespace zv {

// The retention policy applied to the recorded versions: what it would remove
// (for the preview and for a run) and the removal itself, which touches only
// files that are still exactly what the agent wrote.

// The policy the settings of `db` hold (store/settings_table.h).
[[nodiscard]] RetentionSettings read_retention_settings(LocalDb& db);

// The plan for every recorded version of `origin` under `settings`, each
// feed late or not as the feed watch finds it at `now` (sync/feed_watch.h).
// Failure texts: SQLite's error text, or the column mapping error of a bad row.
[[nodiscard]] std::expected<RetentionPlan, std::string> plan_stored_retention(
    LocalDb& db, std::string_view origin, const RetentionSettings& settings,
    std::chrono::sys_seconds now);

// Moves every entry of plan.remove whose file removable_file_check refuses
// into plan.keep with the reason "changed by you". Reads the disk through
// `system`; changes nothing.
void hold_changed_files(const Env& system, const std::string& sync_folder, RetentionPlan& plan);

// What the removals after a run did.
struct RetentionRemovals {
    std::int64_t files = 0;
    std::int64_t bytes = 0;  // the removed rows' file_size
    // One line per file that could not be removed or recorded as removed
    // ("[sync] Could not remove old version {path}: {reason}").
    std::vector<FailureRow> failures;
    // The files that were not removed because they are not what the agent
    // wrote, with the reason "changed by you".
    std::vector<RetentionEntry> changed;
};

// Removes each of `entries` (plan.remove) whose file is still the agent's:
// a regular file of this user with one name, at its recorded local_path below
// `sync_folder`, reached without following a link below the sync folder, of
// the row's size. Its row becomes 'pruned' (only while it is still 'ok' with
// that size), and its date folder goes when that leaves it empty (never a
// folder above it, never one that holds anything). A file that is not the
// agent's is kept and listed in `changed`; a removal that fails leaves the
// file and its row as they were and gives one failure line. Never throws.
[[nodiscard]] RetentionRemovals remove_old_versions(const Env& system, LocalDb& db,
                                                    const std::string& sync_folder,
                                                    std::span<const RetentionEntry> entries);

}  // namespace zv
