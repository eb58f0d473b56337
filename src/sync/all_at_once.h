#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace zv {

// Runs step(i) for every i below `count`, on up to 16 threads at once (the
// caller's among them), and gives each outcome in order. Flushes that wait at
// the same time share the file system's journal commits and the disk's cache
// flushes; one after another each pays for its own. Enough threads keep the
// disk's queue full without one per file. Blocks until every step is done.
[[nodiscard]] std::vector<std::expected<void, std::string>> all_at_once(
    std::size_t count, const std::function<std::expected<void, std::string>(std::size_t)>& step);

}  // namespace zv
