// A download that continues a part its sink already holds: which answers to
// the range request are taken, and which start the content over.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "api/download_sink.h"
#include "support/failure_text.h"
#include "support/scripted_server.h"

namespace zv {
namespace {

using testing::ScriptedServer;

// Twenty different characters, so a piece that is lost, doubled or misplaced changes the
// comparison. Offsets count from 0: offset 8 holds '8' and the last byte is number 19, hence
// `bytes 8-19/20` for the rest.
const std::string served_content = "0123456789ABCDEFGHIJ";
// Leaves 12 bytes to fetch, "89ABCDEFGHIJ". The literal "bytes=8-" and the Content-Range values
// below are written for this number and have to change with it.
constexpr std::uint64_t held_prefix_bytes = 8;

// Holds the first held_prefix_bytes bytes of served_content (of the content
// `validator` names) and records where each body started, and its validator.
class HoldingSink final : public DownloadSink {
  public:
    explicit HoldingSink(std::uint64_t held, std::optional<std::string> validator = std::nullopt)
        : held_(held), validator_(std::move(validator)), content_(served_content.substr(0, held)) {}

    // Keeps reporting the initial figure after `open` and `write`. When the client asks a second
    // time, the sink therefore still claims 8 bytes, yet that request must carry no range.
    std::uint64_t held_bytes() const override { return held_; }
    std::optional<std::string> held_validator() const override { return validator_; }
    // Cuts the content to where the body starts: offset 8 keeps the held part, offset 0 drops it.
    // An offset past the end would pad with zero bytes and fail the content comparison.
    std::expected<void, Failure> open(const BodyStart& start) override {
        opened_at.push_back(start.offset);
        validators.push_back(start.validator);
        content_.resize(start.offset);
        return {};
    }
    // Only appends, so the result is right only if `open` has set the length first.
    std::expected<void, Failure> write(std::string_view chunk) override {
        content_.append(chunk);
        return {};
    }

    // One entry per `open` call. The tests compare the whole vector, so opening the sink for an
    // answer that is then refused would show as an extra entry.
    std::vector<std::uint64_t> opened_at;
    std::vector<std::optional<std::string>> validators;
    [[nodiscard]] const std::string& content() const { return content_; }

  private:
    std::uint64_t held_;
    std::optional<std::string> validator_;
    std::string content_;
};

struct RangeCase {
    const char* name;
    int status;  // the answer to the range request
    std::optional<std::string> content_range;
    std::string body;
    std::uint64_t opened_at;  // where the body taken starts in the content
    std::size_t requests;     // 2: the whole content was asked for again
};

// Answers requests without a range with the whole content, and range requests
// with `answer`, exactly (httplib would cut a body by the request's range
// itself).
ScriptedServer::Handler serve(const std::function<void(httplib::Response&)>& answer) {
    // `answer` is captured by value because the handler outlives this function's parameter.
    return [answer](const httplib::Request& request, httplib::Response& response) {
        if (!request.has_header("Range")) {
            response.set_content(served_content, "application/octet-stream");
            return;
        }
        // Only the parsed ranges are dropped. Cut once more from offset 8, the 12-byte rest would
        // shrink to 4 bytes.
        const_cast<httplib::Request&>(request).ranges.clear();
        answer(response);
    };
}

class RangeAnswer : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RangeAnswer, ContinuesOnlyTheExactRestElseStartsOver) {
    const RangeCase& row = GetParam();
    ScriptedServer server;
    // Capturing `row` by reference is fine here: the parameter outlives the server, which is local
    // to this test.
    server.answer(serve([&row](httplib::Response& response) {
        response.status = row.status;
        if (row.content_range) {
            response.set_header("Content-Range", *row.content_range);
        }
        response.set_content(row.body, "application/octet-stream");
    }));
    HoldingSink sink{held_prefix_bytes};
    ApiClient client = ApiClient::with_token(server.base_url(), "tok");
    const auto bytes = client.download_version(5, sink);

    ASSERT_TRUE(bytes) << bytes.error();
    // The count covers the whole content, held part included: in `rest_206` only 12 bytes travel,
    // but 8 + 12 = 20 is returned.
    EXPECT_EQ(*bytes, served_content.size());
    EXPECT_EQ(sink.content(), served_content);
    const auto received = server.received();
    ASSERT_EQ(received.size(), row.requests);
    EXPECT_EQ(received[0].header("range"), "bytes=8-");
    // Exactly one `open`: an answer that is passed over must not reach the sink, and the body
    // taken starts at 8 or at 0.
    EXPECT_EQ(sink.opened_at, std::vector<std::uint64_t>{row.opened_at});
    if (row.requests == 2) {
        // The second request asks for everything, but still has to carry the token.
        EXPECT_EQ(received[1].header("range"), std::nullopt);
        EXPECT_EQ(received[1].header("authorization"), "Bearer tok");
    }
}

// A 206 is continued only if it starts at 8 and reaches the end; an unknown total (`*`) is
// accepted. `short_of_the_end_206` brings 8 of the 12 missing bytes and is passed over. A 200 is
// taken as the whole content, unless it carries a Content-Range: `range_under_200` holds the right
// bytes and still leads to a second request.
INSTANTIATE_TEST_SUITE_P(
    Table, RangeAnswer,
    ::testing::Values(
        RangeCase{"rest_206", 206, "bytes 8-19/20", "89ABCDEFGHIJ", held_prefix_bytes, 1},
        RangeCase{"rest_206_total_unknown", 206, "bytes 8-19/*", "89ABCDEFGHIJ", held_prefix_bytes,
                  1},
        RangeCase{"whole_200", 200, std::nullopt, served_content, 0, 1},
        RangeCase{"range_under_200", 200, "bytes 8-19/20", "89ABCDEFGHIJ", 0, 2},
        RangeCase{"not_satisfiable_416", 416, "bytes */20", "", 0, 2},
        RangeCase{"other_start_206", 206, "bytes 4-19/20", "456789ABCDEFGHIJ", 0, 2},
        RangeCase{"short_of_the_end_206", 206, "bytes 8-15/20", "89ABCDEF", 0, 2},
        RangeCase{"no_content_range_206", 206, std::nullopt, "89ABCDEFGHIJ", 0, 2},
        RangeCase{"unreadable_content_range_206", 206, "bytes 8-x/20", "89ABCDEFGHIJ", 0, 2},
        RangeCase{"no_content_204", 204, std::nullopt, "", 0, 2}),
    [](const auto& row) { return std::string{row.param.name}; });

TEST(RangeRequest, ARefusalIsNotRetriedAndASinkHoldingNothingAsksForEverything) {
    ScriptedServer server;
    server.answer(serve([](httplib::Response& response) {
        response.status = 404;
        response.set_content(R"({"error":"Backup version not found"})", "application/json");
    }));
    ApiClient client = ApiClient::with_token(server.base_url(), "tok");
    HoldingSink holding{held_prefix_bytes};
    EXPECT_EQ(client.download_version(5, holding).error(), "Backup version not found");
    // The sink was never opened, so the held part is left as it was. Unlike a 416, the 404 ends
    // the download after one request.
    EXPECT_TRUE(holding.opened_at.empty());
    ASSERT_EQ(server.received().size(), 1U);

    // The server still answers 404 to any range request, so this download can succeed only by
    // sending none.
    HoldingSink empty{0};
    EXPECT_EQ(client.download_version(5, empty).value_or(0), served_content.size());
    EXPECT_EQ(server.received().at(1).header("range"), std::nullopt);
    EXPECT_EQ(empty.content(), served_content);
}

// A held part continues only with the rest of the content it began: the
// request names that content (If-Range) and a 206 must name it too.
TEST(RangeRequest, ContinuesOnlyTheContentTheHeldValidatorNames) {
    // The quotes belong to the ETag value and are sent and compared along with it.
    const std::string etag = "\"a1\"";
    const std::string date = "Tue, 01 Jan 2030 00:00:00 GMT";
    struct Headers {
        std::optional<std::string> etag;
        std::optional<std::string> last_modified;
    };
    // In "same date" the answer's weak ETag is passed over and the date serves as validator. In
    // "no etag" a date cannot stand in for the held ETag, so the content starts over. With none
    // held, the 206 is taken without If-Range and its ETag is handed to the sink.
    const struct {
        const char* name = nullptr;
        std::optional<std::string> held;   // the sink's validator
        Headers answer;                    // of the 206 with the exact rest
        std::optional<std::string> range;  // of the first request
        std::optional<std::string> if_range;
        std::uint64_t opened_at = 0;
        std::size_t requests = 0;
        // Empty wherever the whole content is taken, because the server below sends that answer
        // without ETag or Last-Modified.
        std::optional<std::string> validator;  // handed to open()
    } cases[] = {
        {"same etag", etag, {etag, {}}, "bytes=8-", etag, held_prefix_bytes, 1, etag},
        {"other etag", etag, {"\"b2\"", {}}, "bytes=8-", etag, 0, 2, std::nullopt},
        {"no etag", etag, {{}, date}, "bytes=8-", etag, 0, 2, std::nullopt},
        {"same date", date, {"W/\"weak\"", date}, "bytes=8-", date, held_prefix_bytes, 1, date},
        {"other date",
         date,
         {etag, "Wed, 02 Jan 2030 00:00:00 GMT"},
         "bytes=8-",
         date,
         0,
         2,
         std::nullopt},
        {"none held",
         std::nullopt,
         {etag, {}},
         "bytes=8-",
         std::nullopt,
         held_prefix_bytes,
         1,
         etag},
        // What cannot be sent back as it is asks for everything at once.
        {"held one not a header value",
         "\"a\"\r\nX-Injected: 1",
         {etag, {}},
         std::nullopt,
         std::nullopt,
         0,
         1,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        server.answer([&c](const httplib::Request& request, httplib::Response& response) {
            const_cast<httplib::Request&>(request).ranges.clear();
            // If-Range is ignored on purpose here: a 206 comes back even when the validators
            // differ, so it is the client that has to notice the mismatch.
            if (request.has_header("Range")) {
                response.status = 206;
                response.set_header("Content-Range", "bytes 8-19/20");
                if (c.answer.etag) {
                    response.set_header("ETag", *c.answer.etag);
                }
                if (c.answer.last_modified) {
                    response.set_header("Last-Modified", *c.answer.last_modified);
                }
                response.set_content(served_content.substr(held_prefix_bytes),
                                     "application/octet-stream");
                return;
            }
            response.set_content(served_content, "application/octet-stream");
        });
        HoldingSink sink{held_prefix_bytes, c.held};
        ApiClient client = ApiClient::with_token(server.base_url(), "tok");
        // `value_or(0)` turns a failed download into an ordinary mismatch instead of reading a
        // value that is not there.
        EXPECT_EQ(client.download_version(5, sink).value_or(0), served_content.size());
        EXPECT_EQ(sink.content(), served_content);
        const auto received = server.received();
        ASSERT_EQ(received.size(), c.requests);
        EXPECT_EQ(received[0].header("range"), c.range);
        EXPECT_EQ(received[0].header("if-range"), c.if_range);
        // If-Range has no meaning without Range, so the second request must drop both.
        if (c.requests == 2) {
            EXPECT_EQ(received[1].header("range"), std::nullopt);
            EXPECT_EQ(received[1].header("if-range"), std::nullopt);
        }
        EXPECT_EQ(sink.opened_at, std::vector<std::uint64_t>{c.opened_at});
        EXPECT_EQ(sink.validators, std::vector<std::optional<std::string>>{c.validator});
    }
}

}  // namespace
}  // namespace zv
