/*
 * Picks the unit by comparing the count with powers of 1024 and leaves division and printing to
 * scaled. Counts below 1024, negative ones included, are printed as whole bytes.
 */
#include "sync/format_size.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace zv {

namespace {

std::string scaled(std::int64_t bytes, double unit, const char* format) {
    std::array<char, 64> buffer{};
    const int length =
        std::snprintf(buffer.data(), buffer.size(), format, static_cast<double>(bytes) / unit);
    // snprintf returns the length it needed, or a negative value on error; the clamp keeps it
    // within the 63 characters that fit before the terminator.
    return {buffer.data(), static_cast<std::size_t>(std::clamp(length, 0, 63))};
}

}  // namespace

std::string format_size(std::int64_t bytes) {
    constexpr std::int64_t kib = 1024;
    constexpr std::int64_t mib = kib * 1024;
    constexpr std::int64_t gib = mib * 1024;
    if (bytes < kib) {
        return std::to_string(bytes) + " B";
    }
    if (bytes < mib) {
        return scaled(bytes, static_cast<double>(kib), "%.1f KB");
    }
    if (bytes < gib) {
        return scaled(bytes, static_cast<double>(mib), "%.2f MB");
    }
    return scaled(bytes, static_cast<double>(gib), "%.2f GB");
}

}  // namespace zv
