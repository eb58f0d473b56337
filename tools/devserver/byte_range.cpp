/*
 * Turns the text of a range header and a content size into one of three answers: everything, a
 * part given by offset and length, or unsatisfiable. Text that does not parse falls back to
 * everything, while a readable range that selects no byte is unsatisfiable.
 */
#include "byte_range.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

namespace zv::devserver {
namespace {

// The whole text must be digits: from_chars stops at the first other character, so "12x" leaves
// end short and is refused, as are a sign and an overflow.
std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

ByteRange byte_range_for(std::string_view header, std::uint64_t size) {
    constexpr std::string_view unit = "bytes=";
    const ByteRange whole{};
    const ByteRange unsatisfiable{ByteRange::Answer::unsatisfiable};
    if (!header.starts_with(unit)) {
        return whole;
    }
    const std::string_view bounds = header.substr(unit.size());
    const auto dash = bounds.find('-');
    if (dash == std::string_view::npos || bounds.find(',') != std::string_view::npos) {
        return whole;
    }
    const std::string_view first_text = bounds.substr(0, dash);
    const std::string_view last_text = bounds.substr(dash + 1);
    if (first_text.empty()) {
        const auto suffix = number(last_text);
        if (!suffix) {
            return whole;
        }
        if (*suffix == 0 || size == 0) {
            return unsatisfiable;
        }
        // A suffix longer than the content covers all of it: with size 100, "-30" gives offset 70
        // and length 30, and "-500" gives offset 0 and length 100.
        const std::uint64_t length = std::min(*suffix, size);
        return {ByteRange::Answer::part, size - length, length};
    }
    const auto first = number(first_text);
    // An open end becomes the largest number, which is never below first and is cut to the content
    // below.
    const auto last = last_text.empty()
                          ? std::optional<std::uint64_t>(std::numeric_limits<std::uint64_t>::max())
                          : number(last_text);
    if (!first || !last || *last < *first) {
        return whole;
    }
    if (*first >= size) {
        return unsatisfiable;
    }
    // size is above first here, so size - 1 cannot wrap. With size 100, "90-200" ends at 99 and
    // has length 10.
    const std::uint64_t end = std::min(*last, size - 1);
    return {ByteRange::Answer::part, *first, end - *first + 1};
}

}  // namespace zv::devserver
