#include "platform/local_time.h"

#include <array>
#include <ctime>

namespace zv {

std::string format_local_time(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    // localtime_r, unlike localtime, fills our own struct, so concurrent callers
    // cannot overwrite each other's result.
    if (localtime_r(&seconds, &parts) == nullptr) {
        return {};
    }
    std::array<char, 32> text{};
    const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S", &parts);
    return {text.data(), length};
}

std::string local_time_now() {
    return format_local_time(std::chrono::system_clock::now());
}

}  // namespace zv
