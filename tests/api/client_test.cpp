/*
 * Pins down what ApiClient sends and the exact text it returns for many kinds of answer, with a
 * ScriptedServer in place of the real one. A test scripts an answer, makes a call, then compares
 * the result or the failure text and, where the request matters, what received() recorded. A
 * scripted answer stays in force until the next one replaces it, and received() grows over the
 * life of its server, so tests with several calls look at an index or at back(). One table drives
 * the envelope rules through get_stats; the other tests cover single calls, tokens, broken
 * transport, the size cap, redirects and proxies.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include "api/api_client.h"
#include "support/failure_text.h"
#include "support/scripted_server.h"

namespace zv {
namespace {

using testing::ScriptedServer;
using namespace std::chrono_literals;

// A full statistics object but for last_backup_time, so the success rows also show that this
// member may be missing.
const char* const stats_data =
    R"({"total_servers":3,"online_agents":2,"total_backups":10,"total_size_bytes":99,)"
    R"("failed_uploads":1})";

// Takes the members as raw text, so a row can repeat a member or add odd ones, which a JSON
// builder would not let it do.
std::string envelope(const std::string& members) {
    return "{" + members + "}";
}

// One scripted answer to get_stats and the exact outcome.
struct EnvelopeCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    int status;
    std::string body;
    // Sent as given but not decisive: the ok_201 row succeeds with text/plain.
    std::string content_type;
    const char* failure;  // nullptr: succeeds
};

class EnvelopedAnswers : public ::testing::TestWithParam<EnvelopeCase> {
  protected:
    // GoogleTest makes a new fixture for each row, so no answer or recorded request carries over.
    ScriptedServer server_;
};

TEST_P(EnvelopedAnswers, GiveTheExactText) {
    const EnvelopeCase& row = GetParam();
    server_.answer(row.status, row.body, row.content_type);
    ApiClient client = ApiClient::with_token(server_.base_url(), "tok");
    const auto stats = client.get_stats();
    if (row.failure == nullptr) {
        // ASSERT leaves the test here on failure; the lines below dereference stats, which is
        // undefined without a value.
        ASSERT_TRUE(stats) << stats.error();
        EXPECT_EQ(stats->total_servers, 3U);
        EXPECT_EQ(stats->failed_uploads, 1U);
        // The missing member decodes to an empty optional, not to a failure.
        EXPECT_FALSE(stats->last_backup_time);
    } else {
        // error() may be read only when there is no value, hence ASSERT again and not EXPECT.
        ASSERT_FALSE(stats);
        EXPECT_EQ(stats.error(), row.failure);
    }
}

// The member without its braces, so that rows can put siblings beside it or repeat it.
const std::string data_member = std::string{"\"data\":"} + stats_data;
// Used with 502 and with 200: a body that is not JSON gives the same parse error under both.
const std::string html_page = "<html><body><h1>502 Bad Gateway</h1></body></html>";

// The rows fix the order of the decisions. First the body must decode, whatever the status: a data
// member of the wrong type under 500 is a parse error, although an error text stands beside it.
// Then a refusing status gives the error string, or the message inside an error object ("Unknown
// error" if that has no text), or else the status line, as for a null, a number or an array. Under
// 200 the error member is ignored: with data the call succeeds, and with data null or missing it
// fails with "Empty response data".
INSTANTIATE_TEST_SUITE_P(
    Table, EnvelopedAnswers,
    ::testing::Values(
        EnvelopeCase{"ok", 200, envelope(data_member), "application/json", nullptr},
        EnvelopeCase{"ok_despite_error_and_other_members", 200,
                     envelope(data_member + R"(,"error":"ignored","success":true,"meta":[1])"),
                     "application/json", nullptr},
        EnvelopeCase{"ok_201", 201, envelope(data_member), "text/plain", nullptr},
        EnvelopeCase{"error_string", 401, R"({"error":"Invalid or expired token"})",
                     "application/json", "Invalid or expired token"},
        EnvelopeCase{"error_empty_string", 401, R"({"error":""})", "application/json", ""},
        EnvelopeCase{"error_object_message", 403,
                     R"({"error":{"message":"No access to this tenant","code":7}})",
                     "application/json", "No access to this tenant"},
        EnvelopeCase{"error_object_without_message", 403, R"({"error":{"code":7}})",
                     "application/json", "Unknown error"},
        EnvelopeCase{"error_object_numeric_message", 403, R"({"error":{"message":5}})",
                     "application/json", "Unknown error"},
        EnvelopeCase{"empty_object_500", 500, "{}", "application/json",
                     "HTTP 500 Internal Server Error"},
        EnvelopeCase{"error_null_500", 500, R"({"error":null})", "application/json",
                     "HTTP 500 Internal Server Error"},
        EnvelopeCase{"error_array_500", 500, R"({"error":["x"]})", "application/json",
                     "HTTP 500 Internal Server Error"},
        EnvelopeCase{"error_number_404", 404, R"({"error":7,"message":"no"})", "application/json",
                     "HTTP 404 Not Found"},
        EnvelopeCase{"error_bool_418", 418, R"({"error":true})", "application/json",
                     "HTTP 418 I'm a teapot"},
        EnvelopeCase{"unknown_status", 599, "{}", "application/json",
                     "HTTP 599 <unknown status code>"},
        EnvelopeCase{"redirect_status_without_location", 300, "{}", "application/json",
                     "HTTP 300 Multiple Choices"},
        EnvelopeCase{"html_502", 502, html_page, "text/html",
                     "Parse error: error decoding response body"},
        EnvelopeCase{"html_200", 200, html_page, "text/html",
                     "Parse error: error decoding response body"},
        EnvelopeCase{"empty_204", 204, "", "application/json",
                     "Parse error: error decoding response body"},
        EnvelopeCase{"not_an_object", 200, "[]", "application/json",
                     "Parse error: error decoding response body"},
        EnvelopeCase{"null_body_500", 500, "null", "application/json",
                     "Parse error: error decoding response body"},
        EnvelopeCase{"data_null_with_error", 200, R"({"data":null,"error":"x"})",
                     "application/json", "Empty response data"},
        EnvelopeCase{"data_missing", 200, R"({"meta":{}})", "application/json",
                     "Empty response data"},
        EnvelopeCase{"data_repeated", 200, envelope(data_member + "," + data_member),
                     "application/json", "Parse error: error decoding response body"},
        EnvelopeCase{"member_repeated_inside_meta", 200,
                     envelope(data_member + R"(,"meta":{"a":1,"a":2})"), "application/json",
                     "Parse error: error decoding response body"},
        EnvelopeCase{"data_not_fitting_decided_before_status", 500,
                     R"({"data":{"total_servers":"3"},"error":"boom"})", "application/json",
                     "Parse error: error decoding response body"},
        EnvelopeCase{"data_missing_required_member", 200,
                     R"({"data":{"total_servers":3,"online_agents":2,"total_backups":10,)"
                     R"("total_size_bytes":99}})",
                     "application/json", "Parse error: error decoding response body"},
        EnvelopeCase{"error_with_data_null", 400, R"({"data":null,"error":"Bad"})",
                     "application/json", "Bad"},
        EnvelopeCase{"trailing_garbage", 200, envelope(data_member) + "x", "application/json",
                     "Parse error: error decoding response body"}),
    [](const auto& row) { return std::string{row.param.name}; });

// The join drops slashes at the end of the base and at the start of the endpoint, then puts its
// own between them, so zero to three trailing slashes give one URL.
TEST(ApiClient, EndpointUrlsIgnoreTrailingAndLeadingSlashes) {
    for (const char* base : {"http://h:1", "http://h:1/", "http://h:1//", "http://h:1///"}) {
        const ApiClient client = ApiClient::new_client(base);
        EXPECT_EQ(client.endpoint_url("stats"), "http://h:1/api/v1/desktop/stats") << base;
        EXPECT_EQ(client.endpoint_url("//stats"), "http://h:1/api/v1/desktop/stats") << base;
    }
    // A base of nothing but slashes shrinks to nothing, and the path is left alone.
    EXPECT_EQ(ApiClient::new_client("///").endpoint_url("x"), "/api/v1/desktop/x");
    // Nothing else is changed: the blanks and the query stay as written, and just the last slash
    // of the base goes.
    EXPECT_EQ(ApiClient::new_client(" http://h/ a/").endpoint_url("b?c=d e"),
              " http://h/ a/api/v1/desktop/b?c=d e");
}

// An empty array is a valid list, unlike data that is null or missing, which the table above
// expects to fail.
TEST(ApiClient, ServersListDecodesEmptyAndFullLists) {
    ScriptedServer server;
    ApiClient client = ApiClient::with_token(server.base_url(), "tok");
    server.answer(200, R"({"data":[]})");
    const auto none = client.get_servers();
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());

    // The null ip_address must come out as an empty optional and not spoil the entry.
    server.answer(200, R"({"data":[{"id":1,"name":"a","hostname":"a.x","environment":"p",)"
                       R"("status":"s","agent_status":"online","backup_count":0,)"
                       R"("total_size_bytes":0,"ip_address":null}]})");
    const auto one = client.get_servers();
    ASSERT_TRUE(one) << one.error();
    ASSERT_EQ(one->size(), 1U);
    EXPECT_EQ((*one)[0].hostname, "a.x");
    EXPECT_FALSE((*one)[0].ip_address);

    // An object where the list belongs is a decoding failure; it is not taken as a list of one.
    server.answer(200, R"({"data":{"id":1}})");
    EXPECT_EQ(client.get_servers().error(), "Parse error: error decoding response body");
}

// Checks the login request byte for byte, since a decoded comparison would hide changes in member
// order or escaping.
TEST(ApiClient, LoginSendsOrderedEscapedBodyWithoutAuthorization) {
    ScriptedServer server;
    server.answer(200, R"({"data":{"token":"abc","expires_at":"2030-01-01 00:00:00",)"
                       R"("user":{"id":1,"username":"ann","email":"a@x","role":"admin"}}})");
    // The extra slash shows up in the target below if the join ever stops removing it.
    ApiClient client = ApiClient::new_client(server.base_url() + "/");
    // The arguments hold what JSON must escape (quotes, a backslash, a newline) and one two-byte
    // UTF-8 character, which it need not.
    const auto login =
        client.login("ann \"the admin\"", "p a\\ss\"word\n\xC3\xA9", "Desktop Sync Agent");
    ASSERT_TRUE(login) << login.error();
    EXPECT_EQ(login->token, "abc");
    EXPECT_EQ(login->user.email, "a@x");

    const auto received = server.received();
    ASSERT_EQ(received.size(), 1U);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].target, "/api/v1/desktop/auth/login");
    EXPECT_EQ(received[0].body,
              "{\"label\":\"Desktop Sync Agent\",\"password\":\"p a\\\\ss\\\"word\\n\xC3\xA9\","
              "\"username\":\"ann \\\"the admin\\\"\"}");
    EXPECT_EQ(received[0].header("content-type"), "application/json");
    EXPECT_EQ(received[0].header("accept"), "*/*");
    // The client was made without a token, so it has nothing to authorize with.
    EXPECT_FALSE(received[0].header("authorization"));
    // HTTP libraries often add headers such as these on their own; the client must keep them out.
    EXPECT_FALSE(received[0].header("user-agent"));
    EXPECT_FALSE(received[0].header("accept-encoding"));
    EXPECT_FALSE(received[0].header("expect"));
}

// The server's refusal text comes back unchanged, with no prefix to tell it from the client's own
// failures.
TEST(ApiClient, LoginRefusalAndUndecodableUserAreReportedAsTheyCome) {
    ScriptedServer server;
    ApiClient client = ApiClient::new_client(server.base_url());
    server.answer(401, R"({"error":"Invalid username or password"})");
    EXPECT_EQ(client.login("u", "p", "Desktop Sync Agent").error(), "Invalid username or password");
    // The token is there, but email must be a string: a null fails the whole login, so a caller
    // never gets a token with half a user.
    server.answer(200, R"({"data":{"token":"abc","expires_at":"x",)"
                       R"("user":{"id":1,"username":"ann","email":null,"role":"admin"}}})");
    EXPECT_EQ(client.login("u", "p", "Desktop Sync Agent").error(),
              "Parse error: error decoding response body");
}

// No token and an empty token are different cases: the first sends no header, the second still
// sends the scheme word.
TEST(ApiClient, AuthorizationHeaderFollowsTheToken) {
    ScriptedServer server;
    server.answer(200, envelope(data_member));
    struct Case {
        std::optional<std::string> token;
        std::optional<std::string> header;
    };
    // The server trims the blank after an empty token's "Bearer".
    const auto cases = std::to_array<Case>(
        {{std::nullopt, std::nullopt}, {"", "Bearer"}, {"t0k.en", "Bearer t0k.en"}});
    for (const Case& row : cases) {
        // The two factories are the difference under test; with_token is used even when the token
        // is empty.
        ApiClient client = row.token ? ApiClient::with_token(server.base_url(), *row.token)
                                     : ApiClient::new_client(server.base_url());
        ASSERT_TRUE(client.get_stats());
        const auto received = server.received();
        // One server takes the requests of the whole loop, so the current row's request is the
        // last one.
        EXPECT_EQ(received.back().header("authorization"), row.header);
        EXPECT_EQ(received.back().method, "GET");
        EXPECT_EQ(received.back().target, "/api/v1/desktop/stats");
        EXPECT_EQ(received.back().header("accept"), "*/*");
        // A GET without a body has no content to describe.
        EXPECT_FALSE(received.back().header("content-type"));
        EXPECT_FALSE(received.back().header("user-agent"));
        EXPECT_FALSE(received.back().header("accept-encoding"));
    }
}

// CR and LF would end the header line early and start another, so the client has to refuse such a
// token while it builds the request.
TEST(ApiClient, TokenWithControlCharacterIsABuilderError) {
    const ScriptedServer server;
    ApiClient client = ApiClient::with_token(server.base_url(), "abc\r\nX-Injected: 1");
    EXPECT_EQ(client.get_stats().error(), "Network error: builder error");
    EXPECT_EQ(client.logout().error(), "Network error: builder error");
    // Both calls must fail before anything is sent, not after an answer. That is also why this
    // server is given no answer.
    EXPECT_TRUE(server.received().empty());
}

TEST(ApiClient, AddressWithoutSchemeIsABuilderError) {
    const int port = testing::closed_port();
    ApiClient numeric = ApiClient::with_token("127.0.0.1:" + std::to_string(port), "t");
    EXPECT_EQ(numeric.get_stats().error(), "Network error: builder error");
    ApiClient named = ApiClient::with_token("localhost:" + std::to_string(port) + "/", "t");
    EXPECT_EQ(named.get_servers().error(), "Network error: builder error for url (localhost:" +
                                               std::to_string(port) + "/api/v1/desktop/servers)");
}

// When no connection is made, the failure names the full URL of the request, query included.
TEST(ApiClient, UnreachableServerIsASendingErrorNamingTheUrl) {
    const std::string base = "http://127.0.0.1:" + std::to_string(testing::closed_port());
    ApiClient client = ApiClient::with_token(base, "t");
    EXPECT_EQ(client.get_stats().error(),
              "Network error: error sending request for url (" + base + "/api/v1/desktop/stats)");
    // Also pins the query: the parameters keep this order, and since is form-encoded, so
    // "10:00:00" becomes "10%3A00%3A00" and the blank before it a plus sign.
    EXPECT_EQ(client.list_backups(1, 50, 7, "2024-05-01 10:00:00").error(),
              "Network error: error sending request for url (" + base +
                  "/api/v1/desktop/"
                  "backups?page=1&per_page=50&server_id=7&since=2024-05-01+10%3A00%3A00)");
    // Logout ignores what a server answers, but a request that could not be sent is still a
    // failure.
    EXPECT_EQ(client.logout().error(), "Network error: error sending request for url (" + base +
                                           "/api/v1/desktop/auth/logout)");
}

// Once an answer has come, logout succeeds whatever its status, and a body that is not JSON does
// not matter.
TEST(ApiClient, LogoutIgnoresTheAnswer) {
    ScriptedServer server;
    ApiClient client = ApiClient::with_token(server.base_url(), "tok");
    for (const int status : {200, 401, 404, 500}) {
        server.answer(status, "<html>not json</html>", "text/html");
        EXPECT_TRUE(client.logout()) << status;
    }
    const auto received = server.received();
    // One request per status: a refusal such as 500 must not make the client try again.
    ASSERT_EQ(received.size(), 4U);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].target, "/api/v1/desktop/auth/logout");
    EXPECT_EQ(received[0].body, "");
    EXPECT_EQ(received[0].header("authorization"), "Bearer tok");
    EXPECT_FALSE(received[0].header("content-type"));
}

// The headers alone must be enough for logout. The server promises 100 bytes and then stalls
// without writing one, so a logout that read the body would run into the client's limits and fail.
TEST(ApiClient, LogoutDoesNotWaitForABodyThatNeverComes) {
    ScriptedServer server;
    server.answer([&server](const httplib::Request&, httplib::Response& response) {
        response.status = 401;
        response.set_content_provider(100, "application/json",
                                      [&server](std::size_t, std::size_t, httplib::DataSink&) {
                                          server.stall(10s);
                                          return false;
                                      });
    });
    ApiClient client = ApiClient::with_token(server.base_url(), "tok", HttpOptions{1s, 1s, {}});
    EXPECT_TRUE(client.logout());
}

// The failed call in the middle is the point: after a 500 whose body does not decode, the
// connection must still be usable for the next request.
TEST(ApiClient, RequestsOfOneClientShareOneConnection) {
    ScriptedServer server;
    server.answer(200, envelope(data_member));
    ApiClient client = ApiClient::with_token(server.base_url(), "tok");
    ASSERT_TRUE(client.get_stats());
    server.answer(500, "<html></html>", "text/html");
    ASSERT_FALSE(client.get_stats());
    server.answer(200, R"({"data":[]})");
    ASSERT_TRUE(client.get_servers());
    const auto received = server.received();
    ASSERT_EQ(received.size(), 3U);
    // remote_port is the client's end of the connection, so equal ports mean that the connection
    // was reused.
    EXPECT_EQ(received[1].remote_port, received[0].remote_port);
    EXPECT_EQ(received[2].remote_port, received[0].remote_port);
}

// The server holds back the status line too, far longer than the client's limits of one second.
// Nothing of the answer has arrived, so this is a sending error with the URL, not a body error as
// in the next test.
TEST(ApiClient, StalledAnswerEndsWithinTheStallLimit) {
    ScriptedServer server;
    server.answer([&server](const httplib::Request&, httplib::Response& response) {
        server.stall(30s);
        response.status = 200;
    });
    ApiClient client = ApiClient::with_token(server.base_url(), "tok", HttpOptions{1s, 1s, {}});
    EXPECT_EQ(client.get_stats().error(), "Network error: error sending request for url (" +
                                              server.base_url() + "/api/v1/desktop/stats)");
}

// The status arrives but the body does not, which turns the failure into a parse error without a
// URL.
TEST(ApiClient, BodyThatBreaksOffIsABodyError) {
    ScriptedServer server;
    server.answer([](const httplib::Request&, httplib::Response& response) {
        response.status = 200;
        // The length promised is 1000 bytes; the provider writes 8 and returns false, which makes
        // the server drop the connection.
        response.set_content_provider(1000, "application/json",
                                      [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                          sink.write("{\"data\":", 8);
                                          return false;
                                      });
    });
    ApiClient client = ApiClient::with_token(server.base_url(), "tok");
    // Both decoding paths, the single object and the backup listing, must give the same text.
    EXPECT_EQ(client.get_stats().error(), "Parse error: request or response body error");
    EXPECT_EQ(client.list_backups(1, 50, std::nullopt, std::nullopt).error(),
              "Parse error: request or response body error");
}

// A JSON answer is read only up to 16 MiB: a server (or a wrong address) that
// sends more cannot fill the memory, whatever the status. The answer is a
// valid start of JSON that would go on for 64 MiB; the client stops reading.
TEST(ApiClient, JsonAnswersBeyondTheCapAreAParseError) {
    // Four times the cap, so that a client which read to the end would be clearly over it.
    constexpr std::size_t sent = std::size_t{64} * 1024 * 1024;
    // An error answer is read for its message, so it needs the cap as much as a success does.
    for (const int status : {200, 500}) {
        SCOPED_TRACE(status);
        ScriptedServer server;
        server.answer([status](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            response.set_content_provider(
                sent, "application/json",
                [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    // Blanks are legal between JSON tokens, so the body stays a valid beginning
                    // and size is the one thing wrong with it. The block is never longer than what
                    // remains of the promised length.
                    const std::string block(std::min<std::size_t>(length, std::size_t{256} * 1024),
                                            ' ');
                    // The first call writes just the 9 opening bytes; the server then calls again
                    // with offset 9, and from there on blanks follow.
                    if (offset == 0) {
                        return sink.write("{\"data\":[", 9);
                    }
                    return sink.write(block.data(), block.size());
                });
        });
        ApiClient client = ApiClient::with_token(server.base_url(), "tok");
        const std::string too_large = "Parse error: response body too large (over 16 MiB)";
        // Two GETs of different shape, the listing and the login POST each have to apply the cap.
        EXPECT_EQ(client.get_stats().error(), too_large);
        EXPECT_EQ(client.get_servers().error(), too_large);
        EXPECT_EQ(client.list_backups(1, 50, std::nullopt, std::nullopt).error(), too_large);
        EXPECT_EQ(ApiClient::new_client(server.base_url()).login("u", "p", "l").error(), too_large);
    }
}

// Redirects /r/N to /r/N-1 and so on; /r/0 answers the statistics.
void serve_redirect_chain(ScriptedServer& server) {
    server.answer([](const httplib::Request& request, httplib::Response& response) {
        const std::string prefix = "/r/";
        // The client appends its endpoint to the base, so the first path is
        // "/r/10/api/v1/desktop/stats". stoi reads the leading 10 and stops at the slash; the
        // Location sent back is then the short "/r/9".
        const int left = std::stoi(request.path.substr(prefix.size()));
        if (left > 0) {
            response.status = 302;
            response.set_header("Location", prefix + std::to_string(left - 1));
            return;
        }
        response.status = 200;
        response.set_content(envelope(data_member), "application/json");
    });
}

TEST(ApiClient, FollowsTenRedirectsButNotEleven) {
    ScriptedServer server;
    serve_redirect_chain(server);
    // /r/10 needs exactly ten redirects to reach /r/0, the most that are followed.
    ApiClient ten = ApiClient::with_token(server.base_url() + "/r/10", "tok");
    const auto stats = ten.get_stats();
    EXPECT_TRUE(stats) << stats.error();
    // From /r/11 ten redirects lead to /r/1, whose own redirect would be the eleventh.
    ApiClient eleven = ApiClient::with_token(server.base_url() + "/r/11", "tok");
    // The URL is the one whose answer was the redirect too many.
    EXPECT_EQ(eleven.get_stats().error(),
              "Network error: error following redirect for url (" + server.base_url() + "/r/1)");
}

// The text names the address the redirect pointed to, not the one that sent it as with too many
// redirects.
TEST(ApiClient, RedirectToAnotherProtocolIsARedirectError) {
    ScriptedServer server;
    server.answer([](const httplib::Request&, httplib::Response& response) {
        response.status = 302;
        response.set_header("Location", "ftp://127.0.0.1/backup.bin");
    });
    ApiClient client = ApiClient::with_token(server.base_url(), "tok");
    EXPECT_EQ(client.get_stats().error(),
              "Network error: error following redirect for url (ftp://127.0.0.1/backup.bin)");
}

// The token belongs to the server it was given for. The base's prefix picks the case: /a leads to
// another port, /b to another host name, /c to a path on the same server.
TEST(ApiClient, RedirectElsewhereDropsAuthorizationButNotWithinTheServer) {
    ScriptedServer target;
    target.answer(200, envelope(data_member));
    ScriptedServer origin;
    // Both addresses reach the same target server, once by number and once by name.
    const std::string other_port = "http://127.0.0.1:" + std::to_string(target.port());
    const std::string other_host = "http://localhost:" + std::to_string(target.port());
    origin.answer([&](const httplib::Request& request, httplib::Response& response) {
        // 307 keeps the method, so the redirected request is a GET again.
        response.status = 307;
        if (request.path == "/a/api/v1/desktop/stats") {
            response.set_header("Location", other_port + "/port");
        } else if (request.path == "/b/api/v1/desktop/stats") {
            response.set_header("Location", other_host + "/host");
        } else if (request.path == "/c/api/v1/desktop/stats") {
            response.set_header("Location", "/moved");
        } else {
            // Reached by the /moved request, which has to be answered here for /c to succeed.
            response.status = 200;
            response.set_content(envelope(data_member), "application/json");
        }
    });
    for (const char* prefix : {"/a", "/b", "/c"}) {
        ApiClient client = ApiClient::with_token(origin.base_url() + prefix, "secret");
        const auto stats = client.get_stats();
        EXPECT_TRUE(stats) << prefix << ": " << stats.error();
    }
    const auto elsewhere = target.received();
    // Just /a and /b lead to the target, in the order of the loop.
    ASSERT_EQ(elsewhere.size(), 2U);
    EXPECT_EQ(elsewhere[0].target, "/port");
    EXPECT_EQ(elsewhere[1].target, "/host");
    EXPECT_FALSE(elsewhere[0].header("authorization"));
    EXPECT_FALSE(elsewhere[1].header("authorization"));
    const auto within = origin.received();
    // /c ran last, so the last request at the origin is the one that followed its redirect.
    ASSERT_EQ(within.back().target, "/moved");
    EXPECT_EQ(within.back().header("authorization"), "Bearer secret");
}

// Runs `body` with an environment variable set, restoring it after. The test's
// other threads (the scripted servers) never read the environment.
// NOLINTBEGIN(concurrency-mt-unsafe)
class ScopedVariable {
  public:
    // Keeps the pointer to the name, not a copy, so the name must outlive the object; a literal
    // does. The value may be a temporary, because setenv copies it.
    ScopedVariable(const char* name, const char* value) : name_(name) {
        // The old value is copied before setenv runs, which may invalidate the pointer getenv
        // returned.
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value, 1);
    }
    ~ScopedVariable() {
        // A variable that was not set before is removed again, since one set to an empty text is
        // not the same as none.
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // A copy would restore the variable a second time, and too early.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};
// NOLINTEND(concurrency-mt-unsafe)

TEST(ApiClient, UpperCaseHttpProxyIsHonouredAndNoProxyBypassesIt) {
    ScriptedServer proxy;
    proxy.answer(200, envelope(data_member));
    {
        // Lives to the end of this block, so the second half starts from the environment the test
        // found.
        const ScopedVariable http_proxy{"HTTP_PROXY", proxy.base_url().c_str()};
        // Set as well, so that a NO_PROXY in the surrounding environment cannot decide the result.
        const ScopedVariable no_proxy{"NO_PROXY", ""};
        // Names under .invalid are reserved and never resolve, so an answer can only have come
        // through the proxy.
        ApiClient client = ApiClient::with_token("http://backup.invalid:8080", "tok");
        const auto stats = client.get_stats();
        ASSERT_TRUE(stats) << stats.error();
        ASSERT_EQ(proxy.received().size(), 1U);
        // A proxy is sent the whole URL as the target, where a server gets just the path.
        EXPECT_EQ(proxy.received()[0].target, "http://backup.invalid:8080/api/v1/desktop/stats");
    }
    {
        ScriptedServer direct;
        direct.answer(200, envelope(data_member));
        // The proxy is set here too; what keeps it out is the NO_PROXY entry that matches the
        // direct server's address.
        const ScopedVariable http_proxy{"HTTP_PROXY", proxy.base_url().c_str()};
        const ScopedVariable no_proxy{"NO_PROXY", "127.0.0.1"};
        ApiClient client = ApiClient::with_token(direct.base_url(), "tok");
        ASSERT_TRUE(client.get_stats());
        EXPECT_EQ(direct.received().size(), 1U);
        // Still the one request from the first block: the second went past the proxy.
        EXPECT_EQ(proxy.received().size(), 1U);
    }
}

}  // namespace
}  // namespace zv
