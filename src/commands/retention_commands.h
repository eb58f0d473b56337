#pragma once

#include "commands/dispatcher.h"

namespace zv {

// What the retention policy would do now (sync/retention_removal.h), so that
// a user sees it before it happens. Reads the store and looks at the files
// (never changes either); opens its own connection; thread-safe.

// Arguments, each optional (absent or null: the stored setting), so that a
// policy can be previewed before it is saved: retention_enabled (boolean),
// keep_last, keep_daily, keep_weekly, keep_monthly, max_folder_mib (u32).
// -> {remove, keep}: arrays of {id, version_id, local_path, file_size,
// reason} for the configured server's versions that hold a file; remove
// oldest first with reason "", keep feed by feed, newest first, each with why
// ("newest 3", "daily 2024-05-01", "weekly 2024-W18", "monthly 2024-05",
// "date unknown", "feed late", "changed by you"; "" while the policy is off).
// Both empty when no server is configured. Feeds are judged late against the
// clock now.
// Failure texts: the argument failures of CommandArgs ("invalid args
// `keep_last` for command `preview_retention`: ..."; keep_last 0: "... invalid
// value: integer `0`, expected at least 1"); "DB error: " + text; the store's
// text of a failed read.
[[nodiscard]] CommandAnswer preview_retention(const CommandServices& services,
                                              const CommandCall& call);

}  // namespace zv
