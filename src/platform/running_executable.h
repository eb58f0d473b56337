#pragma once

#include <optional>
#include <string>

namespace zv {

// The absolute path of the file this process was started from, links
// resolved; nullopt when the system cannot tell. Asked anew at every call;
// thread-safe.
[[nodiscard]] std::optional<std::string> running_executable();

}  // namespace zv
