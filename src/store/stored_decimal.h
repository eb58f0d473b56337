#pragma once

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace zv {

// Reads an unsigned number as the store keeps it: decimal digits with at most
// one leading "+", that fit `Unsigned`. Anything else (empty, "-5", " 5",
// "5.0", "0x1f", a digit of another script, an overflow) gives nullopt, so
// that each reader can fall back to its own default. Pure.
template <typename Unsigned>
[[nodiscard]] std::optional<Unsigned> read_stored_decimal(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    // from_chars alone would also take a "-" for signed types and stop quietly
    // at the first non-digit, so the whole text is checked first.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    Unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace zv
