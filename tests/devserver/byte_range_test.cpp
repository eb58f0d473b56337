/*
 * Checks how a range header and a file size become an answer: a part with its first byte and
 * length, the whole file, or a refusal. One table drives the single test, and each row is handed
 * to byte_range_for on its own.
 */
#include "byte_range.h"

#include <gtest/gtest.h>

#include <string>

namespace zv::devserver {
namespace {

TEST(ByteRange, ServesOneRangeRefusesOnePastTheEndAndOtherwiseEverything) {
    using Answer = ByteRange::Answer;
    struct Case {
        std::string header;
        std::uint64_t size;
        Answer answer;
        std::uint64_t first;
        std::uint64_t length;
    };
    // An end past the file is cut to it: 40-400 of 100 gives 100 - 40 = 60 bytes. A suffix counts
    // back from the end, so -30 starts at 70. Reversed, unreadable or multiple ranges get the
    // whole file.
    const Case cases[] = {
        {"", 100, Answer::whole, 0, 0},
        {"bytes=40-", 100, Answer::part, 40, 60},
        {"bytes=0-", 100, Answer::part, 0, 100},
        {"bytes=40-49", 100, Answer::part, 40, 10},
        {"bytes=40-400", 100, Answer::part, 40, 60},
        {"bytes=99-", 100, Answer::part, 99, 1},
        {"bytes=-30", 100, Answer::part, 70, 30},
        {"bytes=-300", 100, Answer::part, 0, 100},
        {"bytes=100-", 100, Answer::unsatisfiable, 0, 0},
        {"bytes=200-300", 100, Answer::unsatisfiable, 0, 0},
        {"bytes=-0", 100, Answer::unsatisfiable, 0, 0},
        {"bytes=0-", 0, Answer::unsatisfiable, 0, 0},
        {"bytes=-5", 0, Answer::unsatisfiable, 0, 0},
        {"bytes=0-9,20-29", 100, Answer::whole, 0, 0},
        {"bytes=50-40", 100, Answer::whole, 0, 0},
        {"bytes=x-", 100, Answer::whole, 0, 0},
        {"items=0-9", 100, Answer::whole, 0, 0},
    };
    for (const Case& c : cases) {
        const ByteRange range = byte_range_for(c.header, c.size);
        EXPECT_EQ(range.answer, c.answer) << c.header << " of " << c.size;
        // The zeros in the other rows are fillers and are not compared.
        if (c.answer == Answer::part) {
            EXPECT_EQ(range.first, c.first) << c.header;
            EXPECT_EQ(range.length, c.length) << c.header;
        }
    }
}

}  // namespace
}  // namespace zv::devserver
