#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

// The most trigrams of one query the search index is asked for. Each costs a
// read of its list of rows, and a handful of well-spread ones already narrow
// any query to a few rows: asking for all 254 of a 256-character query would
// cost a tenth of a second for nothing.
inline constexpr std::size_t max_index_trigrams = 16;

// `query`'s ASCII letters in lower case, everything else as it is; SQLite's
// lower() folds the names the same way, so both sides of the exact test agree.
[[nodiscard]] std::string ascii_lower(std::string_view query);

// The number of characters (UTF-8 sequences) of `text`.
[[nodiscard]] std::size_t utf8_length(std::string_view text);

// The trigrams (three characters, overlapping) of `folded_query` that the
// trigram index can be asked for, each as an FTS5 string (in double quotes,
// a quote inside doubled), so that every character stands for itself:
// distinct, in the order they first appear, at most max_index_trigrams
// (spread evenly over the query when it has more). A trigram holding a NUL
// is left out: FTS5 reads its query only up to the first NUL, and the exact
// test still compares that part. Empty for a query shorter than three
// characters or with a NUL in every trigram. Thread-safe (pure).
[[nodiscard]] std::vector<std::string> index_trigrams(std::string_view folded_query);

// The FTS5 expression that holds where every one of `trigrams` does. An index
// without positions cannot ask for them in order: the rows it gives are a
// bound from above that the exact test narrows. REQUIRES: `trigrams` not empty.
[[nodiscard]] std::string all_of(std::span<const std::string> trigrams);

}  // namespace zv
