// Argument decoding through the dispatcher: exact texts, table order, and no
// database, request or program touched when decoding fails.

#include <gtest/gtest.h>

#include <string>

#include "command_harness.h"

namespace zv::testing {
namespace {

// One call that must be refused while its arguments are decoded, with the full error text it must
// answer.
struct RefusedCase {
    // Becomes part of the test name, so it must be unique and hold only letters, digits and
    // underscores.
    std::string label;
    std::string command;
    std::string args;  // JSON text, as the transport hands it over
    // When true, the call is marked as a bytes payload. The row that sets it also has a valid
    // limit in args, which shows that the mark alone causes the refusal.
    bool bytes_payload;
    std::string error;
};

// GoogleTest prints a failing parameter through this operator, found because it shares the
// namespace of RefusedCase. Without it the output would be a dump of raw bytes.
std::ostream& operator<<(std::ostream& out, const RefusedCase& c) {
    return out << c.label;
}

// For limit, get_sync_log and "invalid type: null, expected i64" this gives: invalid args `limit`
// for command `get_sync_log`: invalid type: null, expected i64.
std::string framed(std::string_view key, std::string_view command, std::string_view detail) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(detail);
}

// The key and the command each appear twice, once quoted in the frame and once bare in the detail:
// "command get_sync_log missing required key limit".
std::string missing(std::string_view key, std::string_view command) {
    return framed(key, command,
                  "command " + std::string(command) + " missing required key " + std::string(key));
}

// Members without the outer braces, so a row can put "{" in front and add more members after a
// comma. It has to stand above refused_cases, which reads it while the globals are being
// initialised in order.
const std::string good_save =
    R"("serverUrl":"http://127.0.0.1:1","username":"u","password":"p","syncPath":"/tmp/x")";

// Keys are decoded in a fixed order for each command and the first failure is the one reported. In
// missing_before_wrong the absent username wins over the later intervalMinutes of -1, and in
// number_for_text the wrong serverUrl wins over the missing keys after it. Limits are tested one
// past the end: 9223372036854775808 is 2^63 for i64, and 4294967296 is 2^32 for u32. Floating
// point numbers are shown by value, so 1e2 is reported as `100.0`. A payload that is not an object
// counts as having no keys.
const RefusedCase refused_cases[] = {
    {"missing_limit", "get_sync_log", "{}", false, missing("limit", "get_sync_log")},
    {"array_payload_has_no_keys", "get_sync_log", "[10]", false, missing("limit", "get_sync_log")},
    {"number_payload_has_no_keys", "get_sync_log", "10", false, missing("limit", "get_sync_log")},
    {"bytes_payload", "get_sync_log", R"({"limit":10})", true,
     framed("limit", "get_sync_log",
            "command get_sync_log expected a value for key limit but the IPC call used a bytes "
            "payload")},
    {"string_for_i64", "get_sync_log", R"({"limit":"10"})", false,
     framed("limit", "get_sync_log", R"(invalid type: string "10", expected i64)")},
    {"fraction_for_i64", "get_sync_log", R"({"limit":10.0})", false,
     framed("limit", "get_sync_log", "invalid type: floating point `10.0`, expected i64")},
    {"exponent_for_i64", "get_sync_log", R"({"limit":1e2})", false,
     framed("limit", "get_sync_log", "invalid type: floating point `100.0`, expected i64")},
    {"null_for_i64", "get_sync_log", R"({"limit":null})", false,
     framed("limit", "get_sync_log", "invalid type: null, expected i64")},
    {"boolean_for_i64", "get_sync_log", R"({"limit":true})", false,
     framed("limit", "get_sync_log", "invalid type: boolean `true`, expected i64")},
    {"above_i64", "get_sync_log", R"({"limit":9223372036854775808})", false,
     framed("limit", "get_sync_log", "invalid value: integer `9223372036854775808`, expected i64")},
    {"first_failure_wins", "get_synced_files", R"({"offset":"x","serverId":"y"})", false,
     missing("limit", "get_synced_files")},
    {"missing_log_id", "get_sync_failures", "{}", false, missing("logId", "get_sync_failures")},
    {"missing_offset", "get_synced_files", R"({"limit":5})", false,
     missing("offset", "get_synced_files")},
    {"string_server_id", "get_synced_files", R"({"limit":5,"offset":0,"serverId":"3"})", false,
     framed("serverId", "get_synced_files", R"(invalid type: string "3", expected i64)")},
    {"fraction_server_id", "get_synced_files", R"({"limit":5,"offset":0,"serverId":1.5})", false,
     framed("serverId", "get_synced_files", "invalid type: floating point `1.5`, expected i64")},
    {"negative_interval", "save_app_config", "{" + good_save + R"(,"intervalMinutes":-5})", false,
     framed("intervalMinutes", "save_app_config", "invalid value: integer `-5`, expected u32")},
    {"interval_above_u32", "save_app_config", "{" + good_save + R"(,"intervalMinutes":4294967296})",
     false,
     framed("intervalMinutes", "save_app_config",
            "invalid value: integer `4294967296`, expected u32")},
    {"fraction_interval", "save_app_config", "{" + good_save + R"(,"intervalMinutes":10.5})", false,
     framed("intervalMinutes", "save_app_config",
            "invalid type: floating point `10.5`, expected u32")},
    {"missing_before_wrong", "save_app_config",
     R"({"serverUrl":"http://127.0.0.1:1","password":"p","intervalMinutes":-1})", false,
     missing("username", "save_app_config")},
    {"string_for_verify", "save_app_config",
     "{" + good_save + R"(,"intervalMinutes":15,"verifyDownloads":"x"})", false,
     framed("verifyDownloads", "save_app_config",
            R"(invalid type: string "x", expected a boolean)")},
    {"number_for_verify", "save_app_config",
     "{" + good_save + R"(,"intervalMinutes":15,"verifyDownloads":1})", false,
     framed("verifyDownloads", "save_app_config", "invalid type: integer `1`, expected a boolean")},
    {"interval_before_verify", "save_app_config", "{" + good_save + R"(,"verifyDownloads":[]})",
     false, missing("intervalMinutes", "save_app_config")},
    {"number_for_text", "save_app_config", R"({"serverUrl":5})", false,
     framed("serverUrl", "save_app_config", "invalid type: integer `5`, expected a string")},
    {"sequence_for_text", "authenticate", R"({"serverUrl":[1]})", false,
     framed("serverUrl", "authenticate", "invalid type: sequence, expected a string")},
    {"missing_password", "authenticate", R"({"serverUrl":"http://127.0.0.1:1","username":"u"})",
     false, missing("password", "authenticate")},
    {"map_for_path", "open_folder", R"({"path":{}})", false,
     framed("path", "open_folder", "invalid type: map, expected a string")},
    {"missing_path", "open_folder", "{}", false, missing("path", "open_folder")},
};

class RefusedArguments : public ::testing::TestWithParam<RefusedCase> {};

// Each row gets its own harness and server, so a database file, a request or an opened folder can
// only come from this one call.
TEST_P(RefusedArguments, AnswerTheFramedTextAndTouchNothing) {
    const RefusedCase& c = GetParam();
    CommandHarness harness;
    const auto server = start_dev_server();

    // Point any URL argument at the live server, so a request that slipped
    // through would be seen.
    nlohmann::json args = nlohmann::json::parse(c.args);
    // Rows with an array or number payload have no members to replace. A serverUrl of the wrong
    // type is left alone, because its type is what the row tests.
    if (args.is_object() && args.contains("serverUrl") && args["serverUrl"].is_string()) {
        args["serverUrl"] = server->base_url();
    }
    const Served served = harness.dispatch_json(c.command, std::move(args), c.bytes_payload);

    // A refusal is still an answer: the command name is known, so the call counts as served and
    // carries an error.
    ASSERT_TRUE(served.served);
    ASSERT_TRUE(served.answer.has_value());
    // The message reads value() only when the assertion fails, which is when the answer does hold
    // a value.
    ASSERT_FALSE(served.answer->has_value()) << served.answer->value().dump();
    EXPECT_EQ(served.answer->error(), c.error);
    // The answer has arrived by now, so these three checks look at what the call left behind.
    EXPECT_FALSE(harness.db_exists()) << "a database was opened";
    EXPECT_TRUE(server->requests().empty()) << "a request was sent";
    EXPECT_TRUE(harness.folder_opener().opened().empty()) << "a program was started";
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedArguments, ::testing::ValuesIn(refused_cases),
                         [](const ::testing::TestParamInfo<RefusedCase>& param_info) {
                             return param_info.param.label;
                         });

TEST(AcceptedArguments, ExtremesNullServerIdAndExtraKeys) {
    CommandHarness harness;
    // The answer without serverId is the yardstick for the variants below.
    const auto all = harness.ok("get_synced_files", R"({"limit":50,"offset":0})");
    // A null serverId must act like an absent one. Key names are case-sensitive: "serverid" holds
    // a string, which would be refused under serverId but is ignored here. The last row uses the
    // largest and the smallest i64, so both ends of the range must be accepted.
    for (const char* args : {
             R"({"limit":50,"offset":0,"serverId":null})",
             R"({"limit":50,"offset":0,"extra":"ignored","serverid":"wrong case, ignored"})",
             R"({"limit":9223372036854775807,"offset":-9223372036854775808})",
         }) {
        SCOPED_TRACE(args);
        EXPECT_EQ(harness.ok("get_synced_files", args), all);
    }
    // A negative limit passes decoding, since the type is a signed i64. The log of a fresh home is
    // empty, hence the empty array.
    EXPECT_EQ(harness.ok("get_sync_log", R"({"limit":-1,"unused":[1,2]})"),
              nlohmann::ordered_json::array());
}

TEST(AcceptedArguments, CommandsWithoutArgumentsNeverLookAtThem) {
    CommandHarness harness;
    for (const char* name : {"get_app_config", "get_sync_status", "get_disk_usage"}) {
        SCOPED_TRACE(name);
        const Served plain = harness.dispatch(name, "{}");
        // Both the array and the bytes mark would make a command that reads a key fail, so success
        // shows that neither was looked at.
        const Served odd = harness.dispatch(name, R"([1,"two"])", /*bytes_payload=*/true);
        ASSERT_TRUE(plain.answer && odd.answer);
        // Needed beside the comparison below, which would also hold if both calls failed with the
        // same error.
        EXPECT_TRUE(odd.answer->has_value());
        EXPECT_EQ(*plain.answer, *odd.answer);
    }
}

}  // namespace
}  // namespace zv::testing
