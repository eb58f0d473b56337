#include <gtest/gtest.h>

#include <array>
#include <string>

#include "api/api_client.h"
#include "api/download_sink.h"
#include "support/failure_text.h"
#include "support/scripted_server.h"

namespace zv {
namespace {

using testing::ScriptedServer;

const std::string stats_json =
    R"("data":{"total_servers":3,"online_agents":2,"total_backups":10,"total_size_bytes":99,)"
    R"("failed_uploads":1})";

std::string brackets(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// `count` zeros in one array: the array and count - 1 commas.
std::string zeros(std::size_t count) {
    std::string text = "[0";
    for (std::size_t i = 1; i < count; ++i) {
        text += ",0";
    }
    return text + "]";
}

class NullSink final : public DownloadSink {
  public:
    std::expected<void, Failure> open(const BodyStart&) override { return {}; }
    std::expected<void, Failure> write(std::string_view) override { return {}; }
};

enum class Call { stats, listing, download };

struct ShapeCase {
    const char* name;
    Call call;
    int status;
    std::string body;
    std::string failure;  // empty: succeeds
};

// Every path that reads JSON refuses an answer too deep or too large to decode
// with its own text, before a parser allocates for it; the bounds are exact
// and text inside strings does not count.
TEST(AnswerShape, TooDeepOrTooManyValuesIsRefusedOnEveryJsonPath) {
    const std::string deep = "Parse error: JSON nested deeper than 64 levels";
    const std::string many = "Parse error: JSON holds more than 250000 values";
    const std::string listing = R"("data":[],"meta":{"pages":1})";
    const auto cases = std::to_array<ShapeCase>({
        // The top object is level 1: 63 more levels are the most.
        {"64 levels", Call::stats, 200, "{" + stats_json + ",\"meta\":" + brackets(63) + "}", ""},
        {"65 levels", Call::stats, 200, "{" + stats_json + ",\"meta\":" + brackets(64) + "}", deep},
        {"12 MB of brackets, strict path", Call::stats, 200, brackets(6'000'000), deep},
        {"12 MB of brackets, error answer", Call::stats, 500, brackets(6'000'000), deep},
        {"12 MB of brackets, listing", Call::listing, 200, brackets(6'000'000), deep},
        {"65 levels, listing", Call::listing, 200, "{" + listing + ",\"x\":" + brackets(64) + "}",
         deep},
        // Four objects and arrays and two commas come before the zeros' commas.
        {"250000 values", Call::listing, 200, "{" + listing + ",\"x\":" + zeros(249'995) + "}", ""},
        {"250001 values", Call::listing, 200, "{" + listing + ",\"x\":" + zeros(249'996) + "}",
         many},
        {"250001 values, strict path", Call::stats, 200,
         "{" + stats_json + ",\"meta\":" + zeros(250'000) + "}", many},
        {"a string of 1 MiB", Call::stats, 200,
         "{" + stats_json + R"(,"meta":")" + std::string(std::size_t{1024} * 1024, 's') + "\"}",
         ""},
        {"a string over 1 MiB", Call::listing, 200,
         "{" + listing + R"(,"x":")" + std::string(std::size_t{1024} * 1024 + 1, 's') + "\"}",
         "Parse error: JSON holds a string longer than 1 MiB"},
        {"brackets and escaped quotes inside strings", Call::listing, 200,
         "{" + listing + R"(,"x":"\"\\)" + std::string(100, '[') + R"(\\\"[{,,,"})", ""},
        // An error body too deep to read for its message gives the status text.
        {"deep download refusal", Call::download, 404,
         R"({"error":"gone","x":)" + brackets(100) + "}", "HTTP 404 Not Found"},
    });
    for (const ShapeCase& row : cases) {
        SCOPED_TRACE(row.name);
        ScriptedServer server;
        server.answer(row.status, row.body);
        ApiClient client = ApiClient::with_token(server.base_url(), "tok");
        std::string failure;
        switch (row.call) {
            case Call::stats:
                if (auto stats = client.get_stats(); !stats) {
                    failure = stats.error();
                }
                break;
            case Call::listing:
                if (auto page = client.list_backups(1, 50, std::nullopt, std::nullopt); !page) {
                    failure = page.error().text;
                }
                break;
            case Call::download: {
                NullSink sink;
                if (auto bytes = client.download_version(1, sink); !bytes) {
                    failure = bytes.error().text;
                }
                break;
            }
        }
        EXPECT_EQ(failure, row.failure);
    }
}

}  // namespace
}  // namespace zv
