#pragma once

#include <string>
#include <string_view>

namespace zv {

// Replaces each of \ / : * ? " < > | with "_"; everything else stays (the
// characters a server, application or file name may not hold on the file
// systems the agent writes to). Thread-safe (pure).
[[nodiscard]] std::string sanitize_name(std::string_view name);

}  // namespace zv
