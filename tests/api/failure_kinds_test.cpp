// Each way a request to the server fails gives its failure a kind where the
// cause is known, beside the exact text: what groups failures and picks the
// hint for one reads that kind, never the words.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "api/api_client.h"
#include "api/download_sink.h"
#include "support/failure_text.h"
#include "support/scripted_server.h"

namespace zv {
namespace {

using testing::ScriptedServer;

// Accepts every chunk and keeps none, so a failure seen with this sink comes from the client or
// the connection, not from storing the data.
class NullSink final : public DownloadSink {
  public:
    std::expected<void, Failure> open(const BodyStart& /*start*/) override { return {}; }
    std::expected<void, Failure> write(std::string_view /*chunk*/) override { return {}; }
};

// A sink whose disk is full.
class FullDiskSink final : public DownloadSink {
  public:
    // Opening succeeds on purpose: the failure then arises while the body is arriving, after the
    // answer's status was accepted.
    std::expected<void, Failure> open(const BodyStart& /*start*/) override { return {}; }
    std::expected<void, Failure> write(std::string_view /*chunk*/) override {
        return std::unexpected(Failure{.kind = FailureKind::disk_full,
                                       .text = "Write error: No space left on device"});
    }
};

enum class Call { listing, download, download_to_full_disk };

// One row: status and body are what the server answers, failure is what the call must return, and
// name becomes the last part of the test's name.
struct SourceCase {
    const char* name;
    Call call;
    int status;
    std::string body;
    Failure failure;
};

class FailureSources : public ::testing::TestWithParam<SourceCase> {
  protected:
    // Runs the chosen client call and drops its value, so the listing and both downloads end in
    // one result type and a single test body can check every row.
    std::expected<void, Failure> call(Call which, const std::string& url) {
        ApiClient client = ApiClient::with_token(url, "tok");
        switch (which) {
            case Call::listing: {
                auto page = client.list_backups(1, 50, std::nullopt, std::nullopt);
                if (!page) {
                    return std::unexpected(page.error());
                }
                return {};
            }
            case Call::download: {
                NullSink sink;
                // The 10 is the size the client is told to expect. The row that answers with abc
                // delivers 3 bytes, which gives "expected 10 bytes, got 3".
                auto bytes = client.download_version(1, sink, 10);
                if (!bytes) {
                    return std::unexpected(bytes.error());
                }
                return {};
            }
            case Call::download_to_full_disk: {
                FullDiskSink sink;
                // The expected size matches the 3 bytes of abc, so a length mismatch cannot take
                // the place of the sink's own failure.
                auto bytes = client.download_version(1, sink, 3);
                if (!bytes) {
                    return std::unexpected(bytes.error());
                }
                return {};
            }
        }
        // Each enumerator returns inside the switch; this return covers the path after it that the
        // language still allows for an enum.
        return {};
    }

    ScriptedServer server_;
};

TEST_P(FailureSources, GiveTheirKindWithTheExactText) {
    const SourceCase& row = GetParam();
    // The answer has to be in place before the call, which sends its request at once.
    server_.answer(row.status, row.body);
    const auto outcome = call(row.call, server_.base_url());
    // Stops the test on an unexpected success, since error() may not be read from a result that
    // holds a value.
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text, row.failure.text);
    EXPECT_EQ(outcome.error().kind, row.failure.kind) << outcome.error();
    // Is 0 in the rows where the server answered 200 and the failure arose later, in decoding, in
    // the length check or in the sink.
    EXPECT_EQ(outcome.error().http_status, row.failure.http_status);
}

// The rows pair up cases that are easy to confuse. A 401 becomes unauthorized while 403, 404 and
// 502 become http_status. The text is the server's error member when there is one; without it a
// listing says "Request failed" and a download names the status, as in "HTTP 401 Unauthorized".
// Row names must be unique and made of letters, digits or underscores, because googletest builds
// test names from them.
INSTANTIATE_TEST_SUITE_P(
    Table, FailureSources,
    ::testing::Values(
        SourceCase{"ListingRefused",
                   Call::listing,
                   403,
                   R"({"error":"No access"})",
                   {FailureKind::http_status, "No access", 403}},
        SourceCase{"ListingRefusedWithoutMessage",
                   Call::listing,
                   502,
                   "{}",
                   {FailureKind::http_status, "Request failed", 502}},
        SourceCase{"ListingSignInNoLongerTaken",
                   Call::listing,
                   401,
                   R"({"error":"Invalid or expired token"})",
                   {FailureKind::unauthorized, "Invalid or expired token", 401}},
        SourceCase{"ListingNotJson",
                   Call::listing,
                   200,
                   "<html>",
                   {FailureKind::parse, "Parse error: error decoding response body", 0}},
        SourceCase{"ListingRecordRefused",
                   Call::listing,
                   200,
                   R"({"data":[{}]})",
                   {FailureKind::parse, "Data parse error: missing field `version_id`", 0}},
        SourceCase{"DownloadRefused",
                   Call::download,
                   404,
                   R"({"error":"gone"})",
                   {FailureKind::http_status, "gone", 404}},
        SourceCase{"DownloadSignInNoLongerTaken",
                   Call::download,
                   401,
                   "",
                   {FailureKind::unauthorized, "HTTP 401 Unauthorized", 401}},
        SourceCase{"DownloadShorterThanListed",
                   Call::download,
                   200,
                   "abc",
                   {FailureKind::body_cut_off, "Download error: expected 10 bytes, got 3", 0}},
        SourceCase{"DownloadOntoAFullDisk",
                   Call::download_to_full_disk,
                   200,
                   "abc",
                   {FailureKind::disk_full, "Write error: No space left on device", 0}}),
    [](const auto& row) { return std::string{row.param.name}; });

// A port on this machine that nothing listens on (taken and given back).
int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // Zeroed, so the port is 0 and bind() chooses a free one, which getsockname() writes back into
    // the same structure.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(fd);
    // The kernel stores the port in network byte order, so it is converted before it goes into a
    // URL as text.
    return ntohs(address.sin_port);
}

// Covers failures that happen before any answer exists, so no scripted server is involved. Listing
// and download must agree on the connection kind, while an address that cannot be made into a
// request gets the address kind.
TEST(FailureSourcesWithoutAnswer, AConnectionNobodyTakesAndAnAddressThatCannotBeSent) {
    const std::string url = "http://127.0.0.1:" + std::to_string(closed_port());
    ApiClient client = ApiClient::with_token(url, "tok");
    const auto listing = client.list_backups(1, 50, std::nullopt, std::nullopt);
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error().kind, FailureKind::connection) << listing.error();
    // Compares just the start of the text, because the URL that follows contains a port that
    // differs from run to run.
    EXPECT_TRUE(listing.error().text.starts_with("Network error: error sending request for url ("))
        << listing.error();
    NullSink sink;
    const auto download = client.download_version(1, sink);
    ASSERT_FALSE(download);
    EXPECT_EQ(download.error().kind, FailureKind::connection) << download.error();

    // Without a scheme the request cannot be built, so the failure comes before any connection is
    // tried. Both texts start with "Network error", which is why the kind has to tell them apart.
    ApiClient without_scheme = ApiClient::with_token("backup.example.com", "tok");
    const auto unsendable = without_scheme.list_backups(1, 50, std::nullopt, std::nullopt);
    ASSERT_FALSE(unsendable);
    EXPECT_EQ(unsendable.error().kind, FailureKind::address) << unsendable.error();
    EXPECT_TRUE(unsendable.error().text.starts_with("Network error: builder error"))
        << unsendable.error();
}

}  // namespace
}  // namespace zv
