// Arguments no caller should send, as a transport hands them over (JSON
// text): each is refused with its own clear text, by the reader before any
// value is built or by the command before it touches anything, or, where it
// is only odd (a NUL in a search), answered like any other.

#include <gtest/gtest.h>

#include <string>

#include "command_harness.h"
#include "commands/args_json.h"

namespace zv::testing {
namespace {

using namespace std::string_literals;

// One row of the table: the argument text to send and the outcome it must have. The label also
// becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
struct HostileCase {
    std::string label;
    std::string command;
    std::string args;  // JSON text
    // The reader's text, the command's answer, or "" for a success.
    std::string refusal;
    // True when read_args_json itself must fail; the command is then never dispatched.
    bool by_reader = false;
};

// gtest prints a parameter through this operator, so a failure shows the short label and not
// arguments that can run to 8 MiB.
std::ostream& operator<<(std::ostream& out, const HostileCase& c) {
    return out << c.label;
}

HostileCase read_refuses(std::string label, std::string command, std::string args,
                         std::string text) {
    return {std::move(label), std::move(command), std::move(args), std::move(text), true};
}

// Also builds the rows that must succeed: an empty text means the command has to answer with a
// value.
HostileCase command_refuses(std::string label, std::string command, std::string args,
                            std::string text) {
    return {std::move(label), std::move(command), std::move(args), std::move(text), false};
}

// The limit is pasted in unquoted, so the reader sees the number exactly as spelled: "1e400" gives
// {"limit":1e400,"offset":0}.
std::string files_args(std::string_view limit) {
    return R"({"limit":)" + std::string(limit) + R"(,"offset":0})";
}

// The query brings its own quotes, which lets a row use escapes or raw bytes. The text before it
// is 9 characters long, so the opening quote is column 10 and the first character of the query
// column 11. The parse errors in the table count on this, and changing the prefix would shift
// their columns.
std::string search_args(std::string_view query_json) {
    return R"({"query":)" + std::string(query_json) + R"(,"limit":5,"offset":0})";
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

constexpr std::size_t mib = std::size_t{1024} * 1024;

// Left open on purpose: a row appends the syncPath member and the closing brace. It must stay
// defined above the table, because both are initialized at run time in the order they appear.
const std::string save_start =
    R"({"serverUrl":"http://127.0.0.1:1","username":"u","password":"p","intervalMinutes":5,)";

// Rows sit just past a bound or far beyond it. 18446744073709551615 is the largest unsigned 64-bit
// value, so it is read and then refused as an i64, while one more fails in the reader. The 260001
// zeros take about half a MiB, so the count of values stops them and not the size; the 8 MiB of
// brackets are refused for size before depth. Query length is counted in characters: 256 two-byte
// letters pass although they take 512 bytes.
const HostileCase hostile_cases[] = {
    // Numbers that no 64-bit value holds.
    read_refuses("exponent_past_double", "get_synced_files", files_args("1e400"),
                 "number `1e400` does not fit in 64 bits"),
    read_refuses("negative_exponent_past_double", "get_synced_files", files_args("-1e400"),
                 "number `-1e400` does not fit in 64 bits"),
    read_refuses("just_past_double", "get_synced_files", files_args("1e309"),
                 "number `1e309` does not fit in 64 bits"),
    read_refuses("integer_past_u64", "get_synced_files", files_args("18446744073709551616"),
                 "number `18446744073709551616` does not fit in 64 bits"),
    read_refuses("integer_below_i64", "get_synced_files", files_args("-9223372036854775809"),
                 "number `-9223372036854775809` does not fit in 64 bits"),
    read_refuses("integer_of_500_digits", "get_synced_files", files_args(repeated("9", 500)),
                 "number `" + repeated("9", 40) + "\u2026` does not fit in 64 bits"),
    // Numbers that fit a reader's value but not the argument.
    command_refuses("u64_max_for_i64", "get_synced_files", files_args("18446744073709551615"),
                    "invalid args `limit` for command `get_synced_files`: invalid value: integer "
                    "`18446744073709551615`, expected i64"),
    command_refuses("exponent_below_double", "get_synced_files", files_args("1e-400"),
                    "invalid args `limit` for command `get_synced_files`: invalid type: floating "
                    "point `0.0`, expected i64"),
    // Shapes that would cost the reader more than the text.
    read_refuses("nested_65_deep", "get_sync_log", repeated("[", 65) + repeated("]", 65),
                 "JSON nested deeper than 64 levels"),
    read_refuses("nested_arrays_of_8_mib", "get_sync_log",
                 repeated("[", mib * 4) + repeated("]", mib * 4), "more than 1 MiB of JSON"),
    read_refuses("values_past_the_bound", "get_sync_log",
                 R"({"limit":5,"x":[)" + repeated("0,", 260000) + "0]}",
                 "JSON holds more than 250000 values"),
    read_refuses("string_of_2_mib", "open_folder",
                 R"({"path":"/)" + repeated("a", mib * 2) + R"("})", "more than 1 MiB of JSON"),
    // Text that is not JSON.
    read_refuses("not_utf8", "find_synced_files", search_args("\"\xff\""),
                 "parse error at line 1, column 11: syntax error while parsing value - invalid "
                 "string: ill-formed UTF-8 byte; last read: '\"?'"),
    read_refuses("lone_surrogate", "find_synced_files", search_args(R"("\ud800")"),
                 "parse error at line 1, column 17: syntax error while parsing value - invalid "
                 "string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last "
                 "read: '\"\\ud800\"'"),
    read_refuses("trailing_text", "get_sync_log", R"({"limit":5} {})",
                 "parse error at line 1, column 13: syntax error while parsing value - "
                 "unexpected '{'; expected end of input"),
    // Searches: bounded, and every character plain text.
    command_refuses("query_of_257_characters", "find_synced_files",
                    search_args("\"" + repeated("a", 257) + "\""),
                    "invalid args `query` for command `find_synced_files`: invalid length 257, "
                    "expected a string of at most 256 characters"),
    command_refuses("count_of_a_long_query", "count_found_files",
                    R"({"query":")" + repeated("\u00e9", 300) + R"("})",
                    "invalid args `query` for command `count_found_files`: invalid length 300, "
                    "expected a string of at most 256 characters"),
    command_refuses("query_of_256_wide_characters", "find_synced_files",
                    search_args("\"" + repeated("\u00e9", 256) + "\""), ""),
    command_refuses("query_with_nul", "find_synced_files", search_args(R"("a\u0000b")"), ""),
    command_refuses("query_of_quotes_and_operators", "find_synced_files",
                    search_args(R"("\" OR \"a\" NEAR(x) *")"), ""),
    // Paths: a NUL would hand the system a shorter path than the one checked.
    command_refuses("sync_path_with_nul", "save_app_config",
                    save_start + R"("syncPath":"/tmp/a\u0000b"})",
                    "This folder cannot be used: the path holds a NUL character"),
    command_refuses("checked_folder_with_nul", "check_sync_folder", R"({"path":"/tmp/a\u0000b"})",
                    "This folder cannot be used: the path holds a NUL character"),
    command_refuses("opened_folder_with_nul", "open_folder", R"({"path":"/tmp\u0000/etc"})",
                    "Cannot open folder: the path holds a NUL character"),
};

class HostileArguments : public ::testing::TestWithParam<HostileCase> {};

// Each row goes through the reader first and, if it is read, through the command with a harness of
// its own. A store or folder opened by one row therefore cannot affect the checks of another.
TEST_P(HostileArguments, AreRefusedWithTheirTextOrAnsweredAsAnyOther) {
    const HostileCase& c = GetParam();
    auto read = read_args_json(c.args);
    if (c.by_reader) {
        // Stops the test if the text was read after all, since there would be no error to compare.
        // The dump is cut to 80 characters to keep the message short.
        ASSERT_FALSE(read) << "read as " << read->dump().substr(0, 80);
        EXPECT_EQ(read.error(), c.refusal);
        return;
    }
    ASSERT_TRUE(read) << read.error();
    CommandHarness harness;
    const Served served = harness.dispatch_json(c.command, std::move(*read));
    // Both are needed before the answer is looked at: the name must be known, and the answer must
    // already have arrived when the dispatch returns.
    ASSERT_TRUE(served.served && served.answer);
    // For the odd but valid searches it is enough that a value came back; its content is not
    // compared.
    if (c.refusal.empty()) {
        EXPECT_TRUE(served.answer->has_value()) << served.answer->error();
    } else {
        ASSERT_FALSE(served.answer->has_value()) << served.answer->value().dump();
        EXPECT_EQ(served.answer->error(), c.refusal);
        // The refusal has to come before any effect, so neither a database file nor an opened
        // folder may be left behind. Rows that succeed are not held to this.
        EXPECT_FALSE(harness.db_exists()) << "a database was opened";
        EXPECT_TRUE(harness.folder_opener().opened().empty()) << "a program was started";
    }
}

// Names each test after its row's label in place of a running number, so a single row can be
// picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Table, HostileArguments, ::testing::ValuesIn(hostile_cases),
                         [](const ::testing::TestParamInfo<HostileCase>& param_info) {
                             return param_info.param.label;
                         });

// The reader keeps every number in the form it was written, up to the ends of
// the 64-bit ranges, so that the arguments' own checks see what was sent.
TEST(ArgumentReader, KeepsEveryNumberThatFitsAsItWasWritten) {
    // The first three are the largest signed, the smallest signed and the largest unsigned 64-bit
    // values; one step further out on either side of the whole range is refused in the table
    // above.
    const auto read = read_args_json(
        R"({"a":9223372036854775807,"b":-9223372036854775808,"c":18446744073709551615,)"
        R"("d":1.5e308,"e":-0,"f":10.0})");
    ASSERT_TRUE(read) << read.error();
    // The JSON library stores an integer without a minus sign as unsigned, even when it would fit
    // a signed one.
    EXPECT_TRUE((*read)["a"].is_number_unsigned());
    EXPECT_EQ((*read)["b"].get<std::int64_t>(), INT64_MIN);
    EXPECT_EQ((*read)["c"].get<std::uint64_t>(), UINT64_MAX);
    EXPECT_TRUE((*read)["d"].is_number_float());
    // A minus sign alone does not make a float, so -0 remains an integer, while 10.0 remains a
    // float although its value is whole.
    EXPECT_TRUE((*read)["e"].is_number_integer());
    EXPECT_TRUE((*read)["f"].is_number_float());
    // Exactly 64 levels are accepted; the table has the refusal at 65.
    EXPECT_EQ(read_args_json(repeated("[", 64) + repeated("]", 64)).has_value(), true);
    // The spaces and the two braces add up to exactly max_args_json_bytes, so the limit itself is
    // still allowed, and blanks count towards it.
    EXPECT_EQ(read_args_json(std::string(max_args_json_bytes - 2, ' ') + "{}").has_value(), true);
}

}  // namespace
}  // namespace zv::testing
