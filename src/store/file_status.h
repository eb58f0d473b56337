#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "store/local_db.h"

namespace zv {

// The status a recorded file gets when a check of the local copies finds it
// gone or changed; any status but 'ok' makes the next run download the
// version again (and that download records it 'ok' once more).
namespace file_status {
inline constexpr std::string_view ok = "ok";
inline constexpr std::string_view missing = "missing";
inline constexpr std::string_view damaged = "damaged";
// Removed by the retention policy the user set: the row stays so that the
// version is known (never downloaded again by a run, still shown), but no
// file is expected at its path.
inline constexpr std::string_view pruned = "pruned";
}  // namespace file_status

// Sets the status of the synced_files row with id `row_id` (no row: nothing
// happens). By row, not by version id: the same version id of two servers is
// two rows. Failure texts: SQLite's error text.
[[nodiscard]] std::expected<void, std::string> set_synced_file_status(LocalDb& db,
                                                                      std::int64_t row_id,
                                                                      std::string_view status);

}  // namespace zv
