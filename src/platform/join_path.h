#pragma once

#include <string>
#include <string_view>

namespace zv {

// Joins two path pieces with the platform separator ("/" on Linux). An empty
// `base` gives `leaf` alone; a `base` that already ends in the separator gets
// none added. Thread-safe (pure).
[[nodiscard]] std::string join_path(std::string_view base, std::string_view leaf);

}  // namespace zv
