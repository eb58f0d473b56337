#pragma once

#include "commands/dispatcher.h"

namespace zv {

// The watch on every backup feed (sync/feed_watch.h), from the versions
// recorded here. Reads the store only; opens its own connection; thread-safe.

// No arguments -> array, one object per feed (one server's application) of
// the configured server, late feeds first (the most overdue first), then on
// time, then unknown:
//   server_id (integer), server_name, app_name (text),
//   newest_created_at (text as the server wrote it, or null),
//   usual_interval_minutes (integer, or null),
//   state ("on_time", "late" or "unknown"),
//   late_by_minutes (integer for a late feed, else null).
// Empty when no server is configured. Times are judged against the clock now.
// Failure texts: "DB error: " + text; the store's text of a failed read.
[[nodiscard]] CommandAnswer get_backup_feeds(const CommandServices& services,
                                             const CommandCall& call);

}  // namespace zv
