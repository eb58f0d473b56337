/*
 * Calls `ApiClient::list_backups` against a scripted server and compares the outcome with exact
 * values. A table of statuses and bodies covers failure texts, version counts and page figures;
 * separate tests cover the order and content of the versions and the request target built from the
 * arguments. Each test sets the server's answer before the client calls, and reads recorded
 * requests only after the calls are done.
 */
#include <gtest/gtest.h>

#include <string>

#include "api/api_client.h"
#include "support/failure_text.h"
#include "support/scripted_server.h"

namespace zv {
namespace {

using testing::ScriptedServer;

// Leaves out `mime_type`, which a test below expects to be unset after decoding.
const std::string version_json =
    R"({"version_id":42,"backup_id":4,"version_number":2,"file_name":"db.sql.gz",)"
    R"("file_size":1000,"file_hash":"ab","storage_path":"/s/42","created_at":"2024-05-01",)"
    R"("app_name":"shop","backup_type":"database","server_id":7,"server_name":"db-1",)"
    R"("server_hostname":"db-1.example"})";

std::string version_with_id(int id) {
    std::string text = version_json;
    // Replaces the first "42", which is the `version_id` value; the one in `storage_path` stays.
    // With 9 the text starts `{"version_id":9,` and still holds `/s/42`. A member holding 42
    // placed ahead of `version_id` would be changed instead.
    text.replace(text.find("42"), 2, std::to_string(id));
    return text;
}

// An empty `failure` is still a failure, one whose text is empty; only nullptr means success. The
// last two fields are not looked at in failure rows, which leave them at their defaults.
struct ListingCase {
    // Becomes part of the gtest name, so it has to be unique in the table and made of letters,
    // digits and underscores.
    const char* name;
    int status;
    std::string body;
    const char* failure;  // nullptr: succeeds with `versions` and `page_info`
    std::size_t versions = 0;
    PageInfo page_info{};
};

// gtest builds a new fixture for each row, so no answer or recorded request carries over to the
// next one.
class ListingAnswers : public ::testing::TestWithParam<ListingCase> {
  protected:
    ScriptedServer server_;
};

TEST_P(ListingAnswers, GiveTheExactOutcome) {
    const ListingCase& row = GetParam();
    server_.answer(row.status, row.body);
    ApiClient client = ApiClient::with_token(server_.base_url(), "tok");
    // Page 2 and size 50 come back in the rows whose body has no `meta`: they expect `PageInfo{0,
    // 2, 50, 1}`, that is total 0, the requested page and size, and 1 page.
    const auto page = client.list_backups(2, 50, 7, std::nullopt);
    if (row.failure != nullptr) {
        ASSERT_FALSE(page);
        EXPECT_EQ(page.error(), row.failure);
        return;
    }
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->versions.size(), row.versions);
    EXPECT_EQ(page->page_info, row.page_info);
}

// An unparsable body gives a parse error whatever its status, so the HTML 500 does not read
// "Request failed". Once parsed, the status goes before the data: the 404 row reports "Gone"
// although its `data` would not decode either. In `repeated_member_inside_version`, `substr(1)`
// drops the opening brace so that the bad `file_size` "x" stands ahead of the good 1000, which
// wins.
INSTANTIATE_TEST_SUITE_P(
    Table, ListingAnswers,
    ::testing::Values(
        ListingCase{"error_string_403", 403, R"({"error":"No access"})", "No access"},
        ListingCase{"error_empty_string", 401, R"({"error":""})", ""},
        ListingCase{"empty_object_500", 500, "{}", "Request failed"},
        ListingCase{"error_object_500", 500, R"({"error":{"message":"x"}})", "Request failed"},
        ListingCase{"array_500", 500, R"(["error"])", "Request failed"},
        ListingCase{"html_500", 500, "<html>oops</html>",
                    "Parse error: error decoding response body"},
        ListingCase{"empty_body_204", 204, "", "Parse error: error decoding response body"},
        ListingCase{"data_missing", 200, R"({"meta":{}})",
                    "Data parse error: invalid type: null, expected a sequence"},
        ListingCase{"data_null", 200, R"({"data":null})",
                    "Data parse error: invalid type: null, expected a sequence"},
        ListingCase{"bare_array", 200, "[" + version_json + "]",
                    "Data parse error: invalid type: null, expected a sequence"},
        ListingCase{"element_missing_member", 200,
                    R"({"data":[)" + version_json + R"(,{"version_id":1}]})",
                    "Data parse error: missing field `backup_id`"},
        ListingCase{"status_decided_before_data", 404, R"({"data":[1],"error":"Gone"})", "Gone"},
        ListingCase{"empty_list_with_meta", 200,
                    R"({"data":[],"meta":{"total":120,"page":3,"per_page":60,"pages":2}})", nullptr,
                    0, PageInfo{120, 3, 60, 2}},
        ListingCase{"meta_missing", 200, R"({"data":[)" + version_json + "]}", nullptr, 1,
                    PageInfo{0, 2, 50, 1}},
        ListingCase{"meta_fraction", 200, R"({"data":[],"meta":{"page":2.5,"total":9}})", nullptr,
                    0, PageInfo{9, 2, 50, 1}},
        ListingCase{"repeated_member_last_wins", 200,
                    R"({"data":null,"data":[)" + version_json + "," + version_with_id(43) +
                        R"(],"meta":{"total":1,"total":2}})",
                    nullptr, 2, PageInfo{2, 2, 50, 1}},
        ListingCase{"repeated_member_inside_version", 200,
                    R"({"data":[{"file_size":"x",)" + version_json.substr(1) + "]}", nullptr, 1,
                    PageInfo{0, 2, 50, 1}},
        ListingCase{"error_member_ignored_on_success", 200, R"({"data":[],"error":"ignored"})",
                    nullptr, 0, PageInfo{0, 2, 50, 1}}),
    [](const auto& row) { return std::string{row.param.name}; });

TEST(Listing, VersionsKeepTheirOrderAndContent) {
    ScriptedServer server;
    // The ids descend, 9 before 3, so sorting them by id would be noticed.
    server.answer(200, R"({"data":[)" + version_with_id(9) + "," + version_with_id(3) + "]}");
    ApiClient client = ApiClient::with_token(server.base_url(), "tok");
    const auto page = client.list_backups(1, 50, std::nullopt, std::nullopt);
    ASSERT_TRUE(page) << page.error();
    // Fatal, since the lines below index both elements.
    ASSERT_EQ(page->versions.size(), 2U);
    EXPECT_EQ(page->versions[0].version_id, 9U);
    EXPECT_EQ(page->versions[1].version_id, 3U);
    EXPECT_EQ(page->versions[0].file_name, "db.sql.gz");
    EXPECT_EQ(page->versions[0].server_hostname, "db-1.example");
    EXPECT_FALSE(page->versions[0].mime_type);
}

TEST(Listing, QueryCarriesTheGivenParametersOnly) {
    ScriptedServer server;
    // This one answer serves all three calls below.
    server.answer(200, R"({"data":[]})");
    ApiClient client = ApiClient::with_token(server.base_url(), "tok");
    ASSERT_TRUE(client.list_backups(1, 50, 7, "2024-05-01 10:00:00"));
    ASSERT_TRUE(client.list_backups(1, 50, std::nullopt, std::nullopt));
    // An empty string counts as given and is sent as `&since=`, whereas `std::nullopt` leaves the
    // parameter out.
    ASSERT_TRUE(client.list_backups(3, 10, std::nullopt, std::string{}));
    const auto received = server.received();
    // The calls run one after another, so `received[i]` belongs to the i-th call; the count has to
    // hold before indexing.
    ASSERT_EQ(received.size(), 3U);
    EXPECT_EQ(
        received[0].target,
        "/api/v1/desktop/backups?page=1&per_page=50&server_id=7&since=2024-05-01+10%3A00%3A00");
    EXPECT_EQ(received[1].target, "/api/v1/desktop/backups?page=1&per_page=50");
    EXPECT_EQ(received[2].target, "/api/v1/desktop/backups?page=3&per_page=10&since=");
    EXPECT_EQ(received[0].header("authorization"), "Bearer tok");
}

}  // namespace
}  // namespace zv
