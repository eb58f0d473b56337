#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv {

// Where a recorded version stands on this machine, as its row tells it without
// looking at the disk or asking the server:
//   intact  - its file is here and its container was read through;
//   here    - its file is here (as last seen), its container not checked, or of
//             a kind no check reads;
//   damaged - a check found its bytes changed, or its container cannot be read
//             through;
//   missing - a check of the local copies found it gone;
//   removed - retention removed its file (the row is kept).
// Whether the server still holds a version is not known here: that takes a
// call to the server.
enum class VersionState { intact, here, damaged, missing, removed };

// The state from the row's status and archive_check (store/file_status.h,
// restore/restorable_verdict.h). A status this program does not know is read
// as "here" when the row has no other word about it. Pure.
[[nodiscard]] VersionState version_state(std::string_view status,
                                         const std::optional<std::string>& archive_check);

// "intact", "here", "damaged", "missing", "removed". Pure.
[[nodiscard]] std::string_view version_state_name(VersionState state);

}  // namespace zv
