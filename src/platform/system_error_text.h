#pragma once

#include <string>

namespace zv {

// The system's own description of the errno value `error` (for example
// "No such file or directory"), as the failure texts of the platform layer
// and the store quote it. Thread-safe (no shared buffer, unlike strerror).
[[nodiscard]] std::string system_error_text(int error);

}  // namespace zv
