#pragma once

#include <cstdint>
#include <string>

namespace zv {

// A byte count as the run's summary shows it: "B", "KB" (one decimal), "MB",
// "GB" (two decimals), in units of 1024 ("512 B", "1.5 KB", "2.00 MB").
// Thread-safe (pure).
[[nodiscard]] std::string format_size(std::int64_t bytes);

}  // namespace zv
