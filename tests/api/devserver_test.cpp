// The client against the reference server, end to end: sign-in, the enveloped
// calls, paging, downloads checked byte for byte, and the server's faults.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "api/api_client.h"
#include "devserver/dev_server.h"
#include "support/failure_text.h"
#include "support/fetch_to_path.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// The seed is fixed and the tests take their expected counts and contents from the returned set,
// so the shape can change without editing the assertions. File sizes are bounded by 1 and 300 *
// 1024 = 307200 bytes.
devserver::DataSet small_data_set() {
    devserver::DataSetShape shape;
    shape.seed = 11;
    shape.servers = 2;
    shape.apps_per_server = 2;
    shape.days = 2;
    shape.versions_per_day = 2;
    shape.min_file_size = 1;
    shape.max_file_size = std::uint64_t{300} * 1024;
    return devserver::generate_data_set(shape);
}

// Every test gets its own server, data set and temporary directory, so a logout or a fault set in
// one test cannot reach another.
class AgainstDevServer : public ::testing::Test {
  protected:
    void SetUp() override {
        devserver::Config config;
        config.data = small_data_set();
        // Copied before config is moved into the server; data_ is what the tests compare the
        // server's answers with.
        data_ = config.data;
        auto started = devserver::DevServer::start(std::move(config));
        // A fatal failure here ends SetUp and googletest skips the test body, so the tests may use
        // server_ without checking it.
        ASSERT_TRUE(started) << started.error();
        server_ = std::move(*started);
        // mkdtemp replaces the trailing X characters in place, so it needs a writable string, and
        // pattern holds the real directory name afterwards.
        std::string pattern = (fs::temp_directory_path() / "zv-e2e-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    // Signs in through a client of its own and hands back just the token. The base URL gets a
    // trailing slash here and none elsewhere, so both spellings are exercised. A fatal assertion
    // cannot be used in a function that returns a value, so a failed login is recorded and an
    // empty token returned.
    std::string sign_in() {
        ApiClient client = ApiClient::new_client(server_->base_url() + "/");
        auto login = client.login("demo", "demo-password", "Desktop Sync Agent");
        EXPECT_TRUE(login) << login.error();
        return login ? login->token : std::string{};
    }

    devserver::DataSet data_;
    std::unique_ptr<devserver::DevServer> server_;
    fs::path root_;
};

TEST_F(AgainstDevServer, SignInListEverythingAndSignOut) {
    ApiClient anonymous = ApiClient::new_client(server_->base_url());
    EXPECT_EQ(anonymous.login("demo", "wrong", "Desktop Sync Agent").error(),
              "Invalid username or password");

    ApiClient client = ApiClient::with_token(server_->base_url(), sign_in());
    const auto stats = client.get_stats();
    ASSERT_TRUE(stats) << stats.error();
    EXPECT_EQ(stats->total_servers, data_.servers.size());
    const auto servers = client.get_servers();
    ASSERT_TRUE(servers) << servers.error();
    ASSERT_EQ(servers->size(), data_.servers.size());

    std::size_t listed = 0;
    for (const ServerInfo& server : *servers) {
        // Pages count from 1 and hold up to 3 versions. A server with 8 versions gives pages of 3,
        // 3 and 2, and the loop ends once page reaches 3; a listing that reports 0 pages ends
        // after the first request.
        for (std::uint32_t page = 1;; ++page) {
            const auto listing = client.list_backups(page, 3, server.id, std::nullopt);
            ASSERT_TRUE(listing) << listing.error();
            for (const BackupVersion& version : listing->versions) {
                EXPECT_EQ(version.server_id, server.id);
            }
            listed += listing->versions.size();
            EXPECT_EQ(listing->page_info.page, page);
            EXPECT_EQ(listing->page_info.per_page, 3U);
            if (page >= listing->page_info.pages) {
                break;
            }
        }
    }
    // The sum runs over both the servers and their pages, so a version lost or repeated at a page
    // edge shows up as a wrong total.
    EXPECT_EQ(listed, data_.versions.size());

    ASSERT_TRUE(client.logout());
    // The same client is used again after logout to show that its earlier sign-in no longer works.
    EXPECT_EQ(client.get_stats().error(), "Invalid or expired token");
    ApiClient no_token = ApiClient::with_token(server_->base_url(), "");
    EXPECT_FALSE(no_token.get_servers());
}

TEST_F(AgainstDevServer, DownloadsMatchTheServersContent) {
    ApiClient client = ApiClient::with_token(server_->base_url(), sign_in());
    for (const devserver::VersionRecord& version : data_.versions) {
        // The directory per server is not created here, so the fetch has to cope with a
        // destination whose parent does not exist yet.
        const fs::path destination = root_ / std::to_string(version.server_id) / version.file_name;
        auto fetched = testing::fetch_to_path(client, version.version_id, destination);
        ASSERT_TRUE(fetched) << fetched.error();
        EXPECT_EQ(fetched->bytes, version.file_size);
        // The file is flushed and then published before it is opened under its destination name
        // below; reading earlier could miss content.
        ASSERT_TRUE(fetched->file.flush());
        ASSERT_TRUE(fetched->file.publish());
        std::ifstream in{destination, std::ios::binary};
        // Sized to the recorded length up front, so a file that came out shorter leaves zero bytes
        // at the end, where the comparison with the generated content sees them.
        std::string content(static_cast<std::size_t>(version.file_size), '\0');
        in.read(content.data(), static_cast<std::streamsize>(content.size()));
        EXPECT_EQ(content, devserver::version_content(version.version_id, version.file_size))
            << version.version_id;
    }
    EXPECT_EQ(testing::fetch_to_path(client, 999999, root_ / "missing").error(),
              "Backup version not found");
    // A refused download must not leave an empty or partial file under the destination name.
    EXPECT_FALSE(fs::exists(root_ / "missing"));
}

TEST_F(AgainstDevServer, FaultsSurfaceAsTheirTexts) {
    ApiClient client = ApiClient::with_token(server_->base_url(), sign_in());
    const devserver::VersionRecord& version = data_.versions.front();

    // Each stage starts from a fresh Faults value and sets one kind of fault. Repeated members
    // make the stats answer fail to decode, while the listing must still be read and return
    // versions.
    devserver::Faults duplicates;
    duplicates.duplicate_members = true;
    server_->set_faults(duplicates);
    EXPECT_EQ(client.get_stats().error(), "Parse error: error decoding response body");
    const auto listing = client.list_backups(1, 50, std::nullopt, std::nullopt);
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_FALSE(listing->versions.empty());

    devserver::Faults drop;
    // Cuts the body halfway, by integer division: a 101-byte file stops after 50 bytes.
    drop.drop_download_after_bytes = version.file_size / 2;
    server_->set_faults(drop);
    const fs::path destination = root_ / "dropped.bin";
    EXPECT_EQ(testing::fetch_to_path(client, version.version_id, destination).error(),
              "Download error: request or response body error");
    // Nothing else has been written under root_ in this test, so an empty directory proves that no
    // partial or temporary file stayed behind.
    EXPECT_TRUE(fs::is_empty(root_));

    // The two canned answers part ways on the body: HTML cannot be decoded and gives the parse
    // text despite the 502, while {} decodes but carries no message, so the general text is used.
    devserver::Faults canned;
    canned.canned.push_back({"servers", 502, "<html>Bad gateway</html>", "text/html"});
    canned.canned.push_back({"backups", 500, "{}", "application/json"});
    server_->set_faults(canned);
    EXPECT_EQ(client.get_servers().error(), "Parse error: error decoding response body");
    EXPECT_EQ(client.list_backups(1, 50, std::nullopt, std::nullopt).error(), "Request failed");
}

}  // namespace
}  // namespace zv
