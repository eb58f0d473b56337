/*
 * Runs parse_command_line on argument lists and checks either the settings it returns or the exact
 * text of its error. A successful result holds the server's config with its faults, the shape of
 * the generated data, and the data folders. The tests cover the defaults, a line using many
 * options at once, the end date, a settings file mixed with options, and a table of refusals.
 * Because the result holds either a value or an error, each test that goes on to read one from a
 * stored result first asserts which it got.
 */
#include "command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace zv::devserver {
namespace {

TEST(CommandLine, DefaultsAreTheDocumentedCredentials) {
    const auto cl = parse_command_line({});
    ASSERT_TRUE(cl);
    EXPECT_EQ(cl->config.host, "127.0.0.1");
    EXPECT_EQ(cl->config.port, 0);
    EXPECT_EQ(cl->config.username, "demo");
    EXPECT_EQ(cl->config.password, "demo-password");
    EXPECT_FALSE(cl->data_dir);
    EXPECT_FALSE(cl->help);
}

// Mixes the two spellings, "--name value" and "--name=value", and flags that take no value, so an
// option that took too many or too few arguments would upset those after it.
TEST(CommandLine, ReadsEveryOption) {
    const auto cl = parse_command_line({"--host",
                                        "0.0.0.0",
                                        "--port=8080",
                                        "--user",
                                        "alice",
                                        "--password",
                                        "a b:c",
                                        "--seed",
                                        "9",
                                        "--servers",
                                        "5",
                                        "--apps",
                                        "4",
                                        "--days",
                                        "10",
                                        "--versions-per-day",
                                        "6",
                                        "--min-size",
                                        "16M",
                                        "--max-size",
                                        "1G",
                                        "--data-dir",
                                        "/d",
                                        "--write-data-dir",
                                        "/w",
                                        "--token-lifetime",
                                        "0",
                                        "--fail",
                                        R"(stats:403:{"error":"No: way"})",
                                        "--fail",
                                        "backups:502:<html>bad gateway</html>",
                                        "--drop-after",
                                        "64K",
                                        "--stall",
                                        "download:2",
                                        "--stall-after-bytes",
                                        "100",
                                        "--duplicate-members",
                                        "--rate",
                                        "8K",
                                        "--wrong-hash",
                                        "7,9",
                                        "--wrong-hash=12",
                                        "--ignore-range",
                                        "--help"});
    ASSERT_TRUE(cl) << cl.error();
    EXPECT_EQ(cl->config.host, "0.0.0.0");
    EXPECT_EQ(cl->config.port, 8080);
    EXPECT_EQ(cl->config.username, "alice");
    EXPECT_EQ(cl->config.password, "a b:c");
    EXPECT_EQ(cl->shape.seed, 9u);
    EXPECT_EQ(cl->shape.servers, 5u);
    EXPECT_EQ(cl->shape.apps_per_server, 4u);
    EXPECT_EQ(cl->shape.days, 10u);
    EXPECT_EQ(cl->shape.versions_per_day, 6u);
    // Size suffixes are powers of 1024: 16M is 16 * 2^20, 1G is 2^30, and further down 64K is
    // 65536 and 8K is 8192.
    EXPECT_EQ(cl->shape.min_file_size, 16u << 20);
    EXPECT_EQ(cl->shape.max_file_size, 1u << 30);
    EXPECT_EQ(cl->data_dir, "/d");
    EXPECT_EQ(cl->write_data_dir, "/w");
    EXPECT_EQ(cl->config.token_lifetime_seconds, 0u);
    const Faults& f = cl->config.faults;
    // Repeating --fail adds an entry and keeps the order given. The size is asserted first because
    // the entries are then indexed.
    ASSERT_EQ(f.canned.size(), 2u);
    EXPECT_EQ(f.canned[0].endpoint, "stats");
    EXPECT_EQ(f.canned[0].status, 403);
    // Only the first two colons separate the fields, so the colon in "No: way" stays in the body.
    EXPECT_EQ(f.canned[0].body, "{\"error\":\"No: way\"}");
    // No option states a content type, yet the JSON body is labelled as JSON and the HTML one as
    // HTML.
    EXPECT_EQ(f.canned[0].content_type, "application/json");
    EXPECT_EQ(f.canned[1].content_type, "text/html");
    EXPECT_EQ(f.drop_download_after_bytes, 65536u);
    EXPECT_EQ(f.stall_endpoint, "download");
    EXPECT_EQ(f.stall_seconds, 2u);
    EXPECT_EQ(f.stall_after_bytes, 100u);
    EXPECT_TRUE(f.duplicate_members);
    EXPECT_EQ(f.download_bytes_per_second, 8192u);
    // A comma list and a second --wrong-hash add up: "7,9" and then "12" leave all three in the
    // set.
    EXPECT_EQ(f.wrong_hash_versions, (std::set<std::uint64_t>{7, 9, 12}));
    EXPECT_TRUE(f.ignore_range);
    EXPECT_TRUE(cl->help);
}

TEST(CommandLine, LatencyDelaysEveryAnswer) {
    EXPECT_EQ(parse_command_line({})->config.latency_ms, 0u);
    const auto cl = parse_command_line({"--latency-ms", "20"});
    ASSERT_TRUE(cl) << cl.error();
    EXPECT_EQ(cl->config.latency_ms, 20u);
    // A minus sign is refused as not a number, rather than wrapping round to a huge unsigned
    // delay.
    EXPECT_EQ(parse_command_line({"--latency-ms", "-1"}).error(), "--latency-ms: not a number: -1");
}

TEST(CommandLine, UntilEndsTheDaysOnADateOrToday) {
    using namespace std::chrono;
    EXPECT_FALSE(parse_command_line({})->shape.last_day);
    const auto dated = parse_command_line({"--until", "2025-12-31"});
    ASSERT_TRUE(dated) << dated.error();
    EXPECT_EQ(dated->shape.last_day, sys_days{year{2025} / 12 / 31});
    // The clock is read before and after parsing, since midnight may pass in between; today may
    // then match either day.
    const auto before = floor<days>(system_clock::now());
    const auto today = parse_command_line({"--until=today"});
    const auto after = floor<days>(system_clock::now());
    ASSERT_TRUE(today) << today.error();
    EXPECT_TRUE(today->shape.last_day == before || today->shape.last_day == after);

    // 2025 is no leap year, so February 29 is refused. 1999-12-31 is a real date in the right form
    // and still refused, so the year has a lower limit. "+025-01-01" has the right length but a
    // sign where a digit belongs.
    for (const char* bad : {"2025-02-29", "2025-13-01", "1999-12-31", "2025-1-01", "yesterday", "",
                            "2025/01/01", "+025-01-01"}) {
        const auto refused = parse_command_line({"--until", bad});
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error(), std::string("--until: expected today or YYYY-MM-DD: ") + bad);
    }
    // Each value is readable by itself; the pair fails, because 400000 days is about 1095 years
    // and would reach back to around the year 930.
    EXPECT_EQ(parse_command_line({"--until", "2025-01-01", "--days", "400000"}).error(),
              "--days: too many days before --until");
}

TEST(CommandLine, SettingsFileAppliesWhereItStands) {
    // The process id keeps test processes running at the same time from sharing one file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("zv-devserver-settings-" + std::to_string(::getpid()) + ".json");
    // The stream is a temporary, so the file is written out and closed by the end of this
    // statement, before the parser opens it.
    std::ofstream(path) << R"({"username": "carol", "password": "pw", "port": 9000})";
    const auto cl =
        parse_command_line({"--password", "early", "--settings", path.string(), "--user", "late"});
    // Removed ahead of the assertion, so a failed parse leaves no file behind.
    std::filesystem::remove(path);
    ASSERT_TRUE(cl) << cl.error();
    // Arguments apply from left to right. The file's "pw" replaces the earlier "early", the later
    // "late" replaces the file's "carol", and the port, named in the file alone, stays 9000.
    EXPECT_EQ(cl->config.username, "late");
    EXPECT_EQ(cl->config.password, "pw");
    EXPECT_EQ(cl->config.port, 9000);
}

TEST(CommandLine, RefusesBadArguments) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    // The messages quote the piece that failed, not the whole argument: "7,,9" has an empty middle
    // piece, so its message ends right after the colon and space. Status 99 is just under the
    // lowest one allowed.
    const Case cases[] = {
        {{"--port", "70000"}, "--port: not a number: 70000"},
        {{"--servers", "-1"}, "--servers: not a number: -1"},
        {{"--min-size", "12X"}, "--min-size: not a size: 12X"},
        {{"--min-size", "2K", "--max-size", "1K"}, "--min-size: larger than --max-size"},
        {{"--fail", "stats:500"}, "--fail: expected ENDPOINT:STATUS:BODY"},
        {{"--fail", "stats:99:x"}, "--fail: status must be 100 to 599"},
        {{"--stall", "nowhere:3"},
         "--stall: unknown endpoint nowhere (auth/login, auth/logout, stats, servers, backups, "
         "download)"},
        {{"--rate", "0"}, "--rate: must be at least 1 byte a second"},
        {{"--rate", "fast"}, "--rate: not a size: fast"},
        {{"--wrong-hash", "7,,9"}, "--wrong-hash: not a number: "},
        {{"--wrong-hash", "x"}, "--wrong-hash: not a number: x"},
        {{"--frobnicate", "1"}, "unknown option --frobnicate"},
        {{"--port"}, "--port: missing value"},
        {{"stray"}, "unexpected argument stray"},
        {{"--settings", "/nonexistent/settings.json"},
         "--settings: cannot read /nonexistent/settings.json"},
    };
    for (const Case& c : cases) {
        const auto cl = parse_command_line(c.args);
        // A row that parses after all ends the test here, as there would be no error to compare;
        // the first argument tells which row it was.
        ASSERT_FALSE(cl) << c.args.front();
        EXPECT_EQ(cl.error(), c.error);
    }
}

}  // namespace
}  // namespace zv::devserver
