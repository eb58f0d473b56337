/*
 * Turns a user's search text into the expression the trigram index is asked. The text is expected
 * to be folded by ascii_lower first; index_trigrams then cuts it into quoted terms and all_of
 * joins those into one FTS5 expression. The functions work on UTF-8 bytes and keep no state
 * between calls.
 */
#include "store/search_terms.h"

#include <algorithm>

namespace zv {
namespace {

constexpr std::size_t trigram_length = 3;

// UTF-8 continuation bytes have the form 10xxxxxx; any other byte counts as the start of a
// character.
bool starts_character(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

std::string quoted(std::string_view trigram) {
    std::string text = "\"";
    for (const char c : trigram) {
        text += c;
        if (c == '"') {
            text += '"';
        }
    }
    text += '"';
    return text;
}

}  // namespace

std::string ascii_lower(std::string_view query) {
    std::string folded(query);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return folded;
}

std::size_t utf8_length(std::string_view text) {
    return static_cast<std::size_t>(std::ranges::count_if(text, starts_character));
}

std::vector<std::string> index_trigrams(std::string_view folded_query) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < folded_query.size(); ++i) {
        if (starts_character(folded_query[i])) {
            starts.push_back(i);
        }
    }
    // The end counts as one more start, which bounds the last trigram: "abcd" gives 0, 1, 2, 3, 4
    // and so abc and bcd, while "ab" gives too few starts for even one.
    starts.push_back(folded_query.size());
    std::vector<std::string> distinct;
    for (std::size_t c = 0; c + trigram_length < starts.size(); ++c) {
        const std::string_view trigram =
            folded_query.substr(starts[c], starts[c + trigram_length] - starts[c]);
        if (trigram.find('\0') != std::string_view::npos) {
            continue;
        }
        std::string term = quoted(trigram);
        if (std::ranges::find(distinct, term) == distinct.end()) {
            distinct.push_back(std::move(term));
        }
    }
    if (distinct.size() <= max_index_trigrams) {
        return distinct;
    }
    std::vector<std::string> spread;
    spread.reserve(max_index_trigrams);
    for (std::size_t i = 0; i < max_index_trigrams; ++i) {
        // With 31 terms this takes numbers 0, 2, 4 and so on to 30, so the first and last are
        // kept. More than 16 terms make the step greater than one, so no term is moved from twice.
        spread.push_back(std::move(distinct[i * (distinct.size() - 1) / (max_index_trigrams - 1)]));
    }
    return spread;
}

std::string all_of(std::span<const std::string> trigrams) {
    std::string expression;
    for (const std::string& trigram : trigrams) {
        if (!expression.empty()) {
            expression += " AND ";
        }
        expression += trigram;
    }
    return expression;
}

}  // namespace zv
