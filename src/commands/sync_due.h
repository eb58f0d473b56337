#pragma once

#include <chrono>
#include <string>

#include "store/local_db.h"

namespace zv {

// Whether a run is due now rather than at the background loop's next pass:
// the agent has a server address and a sign-in, syncing is not paused, and
// the newest run recorded in sync_log began `interval_minutes` (as the loop
// reads it) or longer before `now`, or no run was ever recorded. A store that
// cannot be read answers false: a run is never started on a guess. Reads `db`
// only.
[[nodiscard]] bool is_sync_due(LocalDb& db, std::chrono::system_clock::time_point now);

}  // namespace zv
