/*
 * Checks the decoders that turn server JSON into records, the writers that turn records back into
 * JSON, and the strict and lenient text parsers. Most tests take a valid sample, change or remove
 * one member, and pass the result to a decoder, which gives either a record or an error text. How
 * a number is written decides whether it is accepted, so number cases start as JSON text and not
 * as C++ values. Rules that differ by one value are table rows; exact output, list failure and
 * paging defaults have tests of their own.
 */
#include "api/wire_records.h"

#include <gtest/gtest.h>

#include <string>

#include "api/strict_json.h"
#include "api/wire_decoding.h"

namespace zv {
namespace {

using nlohmann::json;

// A complete record with every optional member filled in, so a changed copy can fail only for the
// member that was changed.
const char* const server_json = R"({
  "id": 7, "name": "db-1", "hostname": "db-1.example", "ip_address": "10.0.0.7",
  "environment": "production", "status": "active", "agent_status": "online",
  "last_heartbeat": "2024-05-01 10:00:00", "agent_version": "1.2.3",
  "backup_count": 3, "total_size_bytes": 4096
})";

// Decodes as it stands although mime_type is null and original_path and ingestion_mode are absent.
const char* const version_json = R"({
  "version_id": 42, "backup_id": 4, "version_number": 2, "file_name": "db.sql.gz",
  "file_size": 1000, "file_hash": "ab", "storage_path": "/s/42", "mime_type": null,
  "created_at": "2024-05-01T10:00:00Z", "app_name": "shop", "backup_type": "database",
  "server_id": 7, "server_name": "db-1", "server_hostname": "db-1.example"
})";

// The literal is JSON text, not a plain value: "3.0" gives a floating point number, while a string
// needs its own quotes, as in "\"3\"". An existing member is replaced and an absent one is added.
json with_member(const char* record, const std::string& name, const std::string& literal) {
    json value = json::parse(record);
    value[name] = json::parse(literal);
    return value;
}

// Erasing a name that is not there does nothing, so a misspelt name would leave the record valid.
json without_member(const char* record, const std::string& name) {
    json value = json::parse(record);
    value.erase(name);
    return value;
}

// The unsigned 64-bit rule, seen through one integer member of a record.
struct IntegerCase {
    // Spliced unquoted into the JSON text, so a row that means a string carries its own quotes.
    const char* literal;
    bool accepted;
};

class IntegerMember : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerMember, AcceptsOnlyNonNegativeIntegerLiteralsWithin64Bits) {
    // Parsed as the server's text would be, so that the number's form survives.
    auto value = parse_strict_json(R"({"username":"u","email":"e","role":"r","id":)" +
                                   std::string{GetParam().literal} + "}");
    // Each literal in the table is valid JSON, so a refusal has to come from decode_user and not
    // from the parser.
    ASSERT_TRUE(value.has_value()) << GetParam().literal;
    const auto user = decode_user(*value);
    EXPECT_EQ(user.has_value(), GetParam().accepted) << GetParam().literal;
    // The error has to name `id`; a refusal caused by another member would not prove the integer
    // rule.
    if (!user) {
        EXPECT_NE(user.error().find("`id`"), std::string::npos) << user.error();
    }
}

// The limit is tested on both sides: 18446744073709551615 is 2^64 - 1 and passes, and one more is
// refused. The written form counts as well as the value: 3.0 and 1e2 are whole numbers but not
// integer literals, and -0 is refused for its sign although it equals zero.
INSTANTIATE_TEST_SUITE_P(Literals, IntegerMember,
                         ::testing::Values(IntegerCase{"0", true}, IntegerCase{"3", true},
                                           IntegerCase{"18446744073709551615", true},
                                           IntegerCase{"18446744073709551616", false},
                                           IntegerCase{"3.0", false}, IntegerCase{"1e2", false},
                                           IntegerCase{"-1", false}, IntegerCase{"-0", false},
                                           IntegerCase{"\"3\"", false}, IntegerCase{"null", false},
                                           IntegerCase{"true", false}, IntegerCase{"[3]", false}));

// Acceptance alone would not show a damaged value. Going through a double would round this number
// up to 2^64, and a signed 64-bit integer would turn it into -1.
TEST(WireRecords, MaxUnsignedValueSurvivesIntact) {
    auto value =
        parse_strict_json(R"({"id":18446744073709551615,"username":"u","email":"e","role":"r"})");
    ASSERT_TRUE(value);
    const auto user = decode_user(*value);
    ASSERT_TRUE(user) << user.error();
    EXPECT_EQ(user->id, 18446744073709551615ULL);
}

// Covers both ways an optional can be empty: last_heartbeat and agent_version are removed,
// ip_address is null. All three come out as null in the written text.
TEST(WireRecords, ServerOptionalsMayBeNullOrMissingAndAreWrittenAsNull) {
    json value = without_member(server_json, "last_heartbeat");
    value.erase("agent_version");
    value["ip_address"] = nullptr;
    // The inner pair starts with a string, so nlohmann builds the object {"nested":true} here, not
    // an array. It must not appear in the output below.
    value["unknown_extra"] = {{"nested", true}};
    const auto server = decode_server(value);
    ASSERT_TRUE(server) << server.error();
    EXPECT_FALSE(server->ip_address);
    // Comparing the whole text checks member order and the absence of extra members along with the
    // values.
    EXPECT_EQ(to_json(*server).dump(),
              R"({"id":7,"name":"db-1","hostname":"db-1.example","ip_address":null,)"
              R"("environment":"production","status":"active","agent_status":"online",)"
              R"("last_heartbeat":null,"agent_version":null,"backup_count":3,)"
              R"("total_size_bytes":4096})");
}

// nlohmann::json keeps object keys sorted by name, so the order of the sample text is lost on
// parsing. The order expected here can therefore come only from to_json.
TEST(WireRecords, FullServerRoundTripsInDeclaredOrder) {
    const auto server = decode_server(json::parse(server_json));
    ASSERT_TRUE(server) << server.error();
    EXPECT_EQ(to_json(*server).dump(),
              R"({"id":7,"name":"db-1","hostname":"db-1.example","ip_address":"10.0.0.7",)"
              R"("environment":"production","status":"active","agent_status":"online",)"
              R"("last_heartbeat":"2024-05-01 10:00:00","agent_version":"1.2.3",)"
              R"("backup_count":3,"total_size_bytes":4096})");
}

// Rules on text members and required members, one row each.
// Decodes with one record decoder; "" on success, else the description.
using FailureOf = std::string (*)(const json&);

// The decoder is a template argument, so decoders with different record types all become plain
// functions of the one type FailureOf and fit in the same table. An empty result stands for
// success, which relies on error texts not being empty.
template <auto Decode>
std::string failure_of(const json& value) {
    const auto decoded = Decode(value);
    return decoded ? std::string{} : decoded.error();
}

struct RecordCase {
    const char* name;
    FailureOf decode;
    json value;
    const char* description;  // "" for a record that decodes; else contained in the failure
};

class RecordRules : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordRules, DecodeOrDescribeTheMismatch) {
    const RecordCase& row = GetParam();
    const std::string failure = row.decode(row.value);
    // Success needs a branch of its own: searching for an empty description would match any
    // failure text at position 0.
    if (std::string{row.description}.empty()) {
        EXPECT_EQ(failure, "");
    } else {
        EXPECT_NE(failure.find(row.description), std::string::npos) << failure;
    }
}

constexpr FailureOf stats_rule = &failure_of<decode_stats>;
constexpr FailureOf server_rule = &failure_of<decode_server>;
constexpr FailureOf login_rule = &failure_of<decode_login>;
constexpr FailureOf version_rule = &failure_of<decode_backup_version>;

const json stats_json =
    json::parse(R"({"total_servers":3,"online_agents":2,"total_backups":10,"total_size_bytes":99,)"
                R"("failed_uploads":0,"last_backup_time":"2024-05-01 10:00:00"})");
const json login_json = json::parse(
    R"({"token":"t","expires_at":"later","user":{"id":1,"username":"u","email":"e@x","role":"admin"}})");

// with_member reaches top-level members only, and email sits inside user. Passing nullptr stores a
// JSON null.
json login_with_email(const json& email) {
    json value = login_json;
    value["user"]["email"] = email;
    return value;
}

// Works on a copy, so the shared stats_json stays whole for the other rows and tests.
json stats_without(const char* name) {
    json value = stats_json;
    value.erase(name);
    return value;
}

// An optional member may be absent, a required one gives "missing field". A wrong kind of value is
// an "invalid type", while -1 is an integer outside the range and so an "invalid value". The
// newline inside the file_size string must be shown escaped, keeping the message on one line.
// with_member takes text, so login_json is dumped before its user is replaced. Row names become
// test names and must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordRules,
    ::testing::Values(
        RecordCase{"stats_without_last_backup_time", stats_rule, stats_without("last_backup_time"),
                   ""},
        RecordCase{"stats_without_failed_uploads", stats_rule, stats_without("failed_uploads"),
                   "missing field `failed_uploads`"},
        RecordCase{"server_backup_count_float", server_rule,
                   with_member(server_json, "backup_count", "3.0"),
                   "invalid type: floating point `3.0`, expected u64 for field `backup_count`"},
        RecordCase{"server_backup_count_negative", server_rule,
                   with_member(server_json, "backup_count", "-1"),
                   "invalid value: integer `-1`, expected u64 for field `backup_count`"},
        RecordCase{"server_backup_count_string", server_rule,
                   with_member(server_json, "backup_count", "\"3\""),
                   "invalid type: string \"3\", expected u64 for field `backup_count`"},
        RecordCase{"server_name_null", server_rule, with_member(server_json, "name", "null"),
                   "invalid type: null, expected a string for field `name`"},
        RecordCase{"server_name_empty", server_rule, with_member(server_json, "name", "\"\""), ""},
        RecordCase{"server_ip_number", server_rule, with_member(server_json, "ip_address", "5"),
                   "invalid type: integer `5`, expected a string for field `ip_address`"},
        RecordCase{"login_email_null", login_rule, login_with_email(nullptr),
                   "invalid type: null, expected a string for field `email`"},
        RecordCase{"login_user_not_object", login_rule,
                   with_member(login_json.dump().c_str(), "user", "[]"),
                   "invalid type: sequence, expected struct UserInfo"},
        RecordCase{"version_without_file_hash", version_rule,
                   without_member(version_json, "file_hash"), "missing field `file_hash`"},
        RecordCase{"version_with_extra_member", version_rule,
                   with_member(version_json, "extra", "{\"a\":[1]}"), ""},
        RecordCase{"version_text_shown_on_one_line", version_rule,
                   with_member(version_json, "file_size", "\"a\\nb\""),
                   R"(invalid type: string "a\nb", expected u64 for field `file_size`)"},
        RecordCase{"version_not_an_object", version_rule, json("x"),
                   "invalid type: string \"x\", expected struct BackupVersion"}),
    [](const auto& row) { return std::string{row.param.name}; });

TEST(WireRecords, ListingFailsWholeOnOneBadElement) {
    // The good element comes first, so a decoder that kept what it had read before the failure
    // would be caught.
    const json list =
        json::array({json::parse(version_json), without_member(version_json, "file_hash")});
    const auto versions = decode_backup_versions(list);
    ASSERT_FALSE(versions);
    EXPECT_EQ(versions.error(), "missing field `file_hash`");
    // An empty object is refused too; it does not pass for an empty list.
    for (const char* not_a_list : {"null", "{}", "\"x\""}) {
        EXPECT_FALSE(decode_backup_versions(json::parse(not_a_list))) << not_a_list;
    }
    EXPECT_EQ(decode_backup_versions(json::parse("null")).error(),
              "invalid type: null, expected a sequence");
}

TEST(WireRecords, VersionKeepsTextsAsSentAndDropsUnknownMembers) {
    json value = json::parse(version_json);
    // The C++ escapes stand for single backslashes. The spaces at both ends must survive, so the
    // decoder may not trim.
    value["original_path"] = "  C:\\Data\\db.sql ";
    value["ingestion_mode"] = "agent";
    const auto version = decode_backup_version(value);
    ASSERT_TRUE(version) << version.error();
    EXPECT_EQ(version->original_path, "  C:\\Data\\db.sql ");
    EXPECT_EQ(version->ingestion_mode, "agent");
    EXPECT_FALSE(version->mime_type);
    EXPECT_EQ(version->version_id, 42U);
    EXPECT_EQ(version->server_hostname, "db-1.example");
}

TEST(WireRecords, PageInfoDefaultsForEachMissingOrWrongFigure) {
    struct Case {
        const char* meta = nullptr;
        // Filled in the order total, page, per_page, pages, as the row with all four figures
        // shows.
        PageInfo expected;
    };
    // Each figure falls back by itself: total to 0, page and per_page to the arguments 3 and 50,
    // pages to 1. With {"total":120,"pages":0} the result is {120, 3, 50, 0}, so a zero that was
    // sent is kept. A fraction, a negative number or a string counts as missing, and so does meta
    // that is not an object.
    const Case cases[] = {
        {"null", {0, 3, 50, 1}},
        {"[1,2]", {0, 3, 50, 1}},
        {"{}", {0, 3, 50, 1}},
        {R"({"page":2.5})", {0, 3, 50, 1}},
        {R"({"total":-4,"pages":"2"})", {0, 3, 50, 1}},
        {R"({"total":120,"page":2,"per_page":60,"pages":2})", {120, 2, 60, 2}},
        {R"({"total":120,"pages":0})", {120, 3, 50, 0}},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(decode_page_info(json::parse(row.meta), 3, 50), row.expected) << row.meta;
    }
}

TEST(WireRecords, LoginAndStatsWrittenInDeclaredOrderWithNulls) {
    const auto login = decode_login(login_json);
    ASSERT_TRUE(login) << login.error();
    EXPECT_EQ(to_json(*login).dump(),
              R"({"token":"t","expires_at":"later","user":{"id":1,"username":"u",)"
              R"("email":"e@x","role":"admin"}})");
    // The one optional figure is removed, so the expected text ends in a null that the input never
    // held.
    const auto stats = decode_stats(stats_without("last_backup_time"));
    ASSERT_TRUE(stats) << stats.error();
    EXPECT_EQ(to_json(*stats).dump(),
              R"({"total_servers":3,"online_agents":2,"total_backups":10,)"
              R"("total_size_bytes":99,"failed_uploads":0,"last_backup_time":null})");
}

TEST(StrictJson, RejectsRepeatedMembersAtAnyDepthButLenientKeepsTheLast) {
    struct Case {
        const char* text;
        bool strict_ok;
    };
    // A name counts as repeated only within one object. Siblings in an array, or a parent and its
    // child, may share names, while a repeat inside an object nested in an array is still refused.
    const Case cases[] = {
        {R"({"data":1,"data":2})", false},      {R"({"meta":{"a":1,"a":1}})", false},
        {R"([{"a":1},{"a":2}])", true},         {R"({"a":{"b":1},"b":{"a":1}})", true},
        {R"({"a":{"x":1},"c":{"x":1}})", true}, {R"({"a":[{"k":1,"k":2}]})", false},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(parse_strict_json(row.text).has_value(), row.strict_ok) << row.text;
        EXPECT_TRUE(parse_json(row.text).has_value()) << row.text;
    }
    // The lenient parser accepts the repeat, and the later value 2 replaces 1.
    EXPECT_EQ((*parse_json(R"({"data":1,"data":2})"))["data"], 2);
}

TEST(StrictJson, RejectsWhatIsNotExactlyOneJsonValue) {
    for (const char* text : {"", " ", "<html></html>", "{} {}", R"({"a":1)", "nul", "1e400",
                             R"("\ud800")", "\"\xff\"", "{'a':1}"}) {
        EXPECT_FALSE(parse_strict_json(text)) << text;
        EXPECT_FALSE(parse_json(text)) << text;
    }
    // Whitespace around the single value is allowed, including a final CR LF.
    EXPECT_TRUE(parse_strict_json(" \n{\"a\":[1,2.5,-3,\"\\u00e9\"]}\r\n "));
}

}  // namespace
}  // namespace zv
