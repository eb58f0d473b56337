#pragma once

#include <cstdint>
#include <string_view>

namespace zv::devserver {

// What a download answers to a "Range" request header over content of `size`
// bytes. Only a single range is served ("bytes=FIRST-", "bytes=FIRST-LAST",
// "bytes=-SUFFIX"); an absent header, a form it does not serve (several ranges,
// another unit) or one it cannot read is answered with the whole content, as
// a server may. A range that starts at or past the end (every range over empty
// content, "bytes=-0") cannot be served: 416. A LAST past the end stops at
// the end.
struct ByteRange {
    enum class Answer { whole, part, unsatisfiable };
    Answer answer = Answer::whole;
    std::uint64_t first = 0;   // for part
    std::uint64_t length = 0;  // for part: at least 1
};

// `header` is empty when the request sent none.
[[nodiscard]] ByteRange byte_range_for(std::string_view header, std::uint64_t size);

}  // namespace zv::devserver
