#pragma once

#include <chrono>

namespace zv {

// Time limits of the HTTP layer. There is deliberately no total time limit:
// a large backup may take hours to download. A stalled exchange is one that
// receives no byte at all for `stall_timeout`.
struct HttpOptions {
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    std::chrono::milliseconds stall_timeout{std::chrono::seconds(120)};
};

}  // namespace zv
