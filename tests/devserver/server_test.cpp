/*
 * Runs a real DevServer on the loopback address and talks to it over HTTP, checking answers,
 * headers and the requests it recorded. Because the data set comes from a fixed seed, a test can
 * build the same records again and work out what the server should say. Most tests sign in first
 * and pass the token along; those on faults then switch them on in the running server with
 * set_faults. Several checks depend on order, such as download counts that add up within a test
 * and stops that must come before a thread is joined.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "devserver/dev_server.h"
#include "support/eventually.h"

namespace zv::devserver {
namespace {

using nlohmann::json;

constexpr const char* api_root = "/api/v1/desktop/";

// Gives the exact bytes of an error answer, so bodies can be compared as text without parsing
// them.
std::string error_body(const std::string& message) {
    return json{{"error", message}}.dump();
}

// Returns the same 2 * 2 * 2 * 2 = 16 versions on each call, since the seed is fixed. Tests rely
// on this to know the server's records; changing the shape changes the sizes and counts they
// assume, such as files of at least 1000 bytes.
DataSet small_data_set() {
    DataSetShape shape;
    shape.seed = 3;
    shape.servers = 2;
    shape.apps_per_server = 2;
    shape.days = 2;
    shape.versions_per_day = 2;
    shape.min_file_size = 1000;
    shape.max_file_size = 100000;
    return generate_data_set(shape);
}

// Fills in the small data set when the config brings no servers. A failed start is reported here
// and gives a null pointer, so callers check for it before using the server. EXPECT is used
// because ASSERT cannot return from a function that has a result.
std::unique_ptr<DevServer> start_server(Config config = {}) {
    if (config.data.servers.empty()) {
        config.data = small_data_set();
    }
    auto server = DevServer::start(std::move(config));
    EXPECT_TRUE(server) << server.error();
    return server ? std::move(*server) : nullptr;
}

// A fixture owning its server on a port the system chose, and a client for it.
class DevServerTest : public ::testing::Test {
  protected:
    // Each test gets a fresh server, so faults, tokens, counts and recorded requests do not carry
    // over. The null check stops the setup before port() is called on nothing.
    void SetUp() override {
        server_ = start_server();
        ASSERT_NE(server_, nullptr);
        client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
        client_->set_read_timeout(10, 0);
        // Queries are sent as written, already encoded the way the agent does.
        client_->set_url_encode(false);
    }

    static std::string url(const std::string& path) { return api_root + path; }

    httplib::Result post_login(const std::string& body) {
        return client_->Post(url("auth/login"), body, "application/json");
    }

    // Signs in with the accepted account and returns the token. With no answer at all it returns
    // an empty text, after recording the failure.
    std::string login() {
        const auto res =
            post_login(R"({"label":"t","password":"demo-password","username":"demo"})");
        EXPECT_TRUE(res && res->status == 200);
        return res ? json::parse(res->body)["data"]["token"].get<std::string>() : "";
    }

    httplib::Result get(const std::string& path, const std::string& token) {
        return client_->Get(url(path), {{"Authorization", "Bearer " + token}});
    }

    // For answers that must be 200: other statuses are recorded as failures. A missing answer
    // gives a null JSON value instead of dereferencing an empty result.
    json get_json(const std::string& path, const std::string& token) {
        const auto res = get(path, token);
        EXPECT_TRUE(res);
        EXPECT_EQ(res ? res->status : 0, 200) << path;
        return res ? json::parse(res->body) : json();
    }

    // Members are destroyed in reverse order, so the client goes before the server it is connected
    // to.
    std::unique_ptr<DevServer> server_;
    std::unique_ptr<httplib::Client> client_;
};

TEST_F(DevServerTest, LoginIssuesTokensAndRefusesBadRequests) {
    struct Case {
        const char* body;
        int status;
        const char* error;
    };
    // The user name is matched with its case, so "Demo" is refused like a wrong password and with
    // the same message. An array is valid JSON but not an object, hence an invalid body; a
    // password that is a number counts as not given.
    for (const Case c : {
             Case{R"({"label":"t","password":"wrong","username":"demo"})", 401,
                  "Invalid username or password"},
             Case{R"({"label":"t","password":"demo-password","username":"Demo"})", 401,
                  "Invalid username or password"},
             Case{"not json", 400, "Invalid request body"},
             Case{"[1,2]", 400, "Invalid request body"},
             Case{R"({"username":"demo"})", 400, "username and password are required"},
             Case{R"({"username":"demo","password":7})", 400, "username and password are required"},
         }) {
        const auto res = post_login(c.body);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << c.body;
        EXPECT_EQ(res->body, error_body(c.error)) << c.body;
    }

    const auto res = post_login(R"({"label":"t","password":"demo-password","username":"demo"})");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const json answer = json::parse(res->body);
    const json& data = answer.at("data");
    EXPECT_TRUE(std::regex_match(data.at("token").get<std::string>(), std::regex("[0-9a-f]{64}")));
    EXPECT_TRUE(std::regex_match(data.at("expires_at").get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    EXPECT_EQ(data.at("user").at("username"), "demo");
    EXPECT_TRUE(data.at("user").at("email").is_string());
    EXPECT_TRUE(data.at("user").at("id").is_number_unsigned());
    // Two sign-ins by one user must give two different tokens.
    EXPECT_NE(login(), login());
}

TEST_F(DevServerTest, EveryEndpointButLoginNeedsALiveToken) {
    // Signing out ends this token, which is then tried again below.
    const std::string revoked = login();
    ASSERT_EQ(client_
                  ->Post(url("auth/logout"), {{"Authorization", "Bearer " + revoked}}, "",
                         "application/json")
                  ->status,
              200);

    Config short_lived;
    // With a lifetime of zero the sign-in still succeeds, but its token has expired by the time it
    // is used.
    short_lived.token_lifetime_seconds = 0;
    const auto expiring = start_server(std::move(short_lived));
    httplib::Client expiring_client("127.0.0.1", expiring->port());
    const auto expired_login = expiring_client.Post(
        url("auth/login"), R"({"password":"demo-password","username":"demo"})", "application/json");
    ASSERT_EQ(expired_login->status, 200);
    const std::string expired = json::parse(expired_login->body)["data"]["token"];

    // The server to ask is part of the case: the expired token goes back to the one that issued
    // it, so that expiry is tested and not a token that server never saw.
    struct Credential {
        std::optional<std::string> header;
        const char* error = nullptr;
        httplib::Client* via = nullptr;
    };
    // No header, or a scheme other than Bearer, reads as not signed in. A Bearer header with an
    // empty, unknown, revoked or expired token gets the other message.
    const Credential credentials[] = {
        {std::nullopt, "Authentication required", client_.get()},
        {"Basic ZGVtbzpkZW1vLXBhc3N3b3Jk", "Authentication required", client_.get()},
        {"Bearer ", "Invalid or expired token", client_.get()},
        {"Bearer not-a-token", "Invalid or expired token", client_.get()},
        {"Bearer " + revoked, "Invalid or expired token", client_.get()},
        {"Bearer " + expired, "Invalid or expired token", &expiring_client},
    };
    for (const Credential& c : credentials) {
        httplib::Headers headers;
        if (c.header) {
            headers.emplace("Authorization", *c.header);
        }
        for (const std::string path : {"stats", "servers", "backups", "backups/1/download"}) {
            const auto res = c.via->Get(url(path), headers);
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 401) << path << " " << c.header.value_or("-");
            EXPECT_EQ(res->body, error_body(c.error)) << path;
        }
        // Signing out needs a live token as well.
        const auto res = c.via->Post(url("auth/logout"), headers, "", "application/json");
        EXPECT_EQ(res->status, 401) << c.header.value_or("-");
    }
}

TEST_F(DevServerTest, StatsAndServersAreComputedFromTheData) {
    const std::string token = login();
    const DataSet data = small_data_set();
    std::uint64_t total = 0;
    // Maps a server id to its number of versions and their bytes. The entry starts at zero when
    // first looked up, so no separate setup is needed.
    std::map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> per_server;
    for (const VersionRecord& v : data.versions) {
        total += v.file_size;
        ++per_server[v.server_id].first;
        per_server[v.server_id].second += v.file_size;
    }

    const json stats = get_json("stats", token).at("data");
    EXPECT_EQ(stats.at("total_servers"), data.servers.size());
    EXPECT_EQ(stats.at("total_backups"), data.versions.size());
    EXPECT_EQ(stats.at("total_size_bytes"), total);
    EXPECT_EQ(stats.at("failed_uploads"), 0);
    EXPECT_TRUE(stats.at("last_backup_time").is_string());

    const json servers = get_json("servers", token).at("data");
    ASSERT_EQ(servers.size(), data.servers.size());
    for (const json& s : servers) {
        const auto id = s.at("id").get<std::uint64_t>();
        EXPECT_EQ(s.at("backup_count"), per_server[id].first);
        EXPECT_EQ(s.at("total_size_bytes"), per_server[id].second);
        // Fixes the number of members in a server record; adding one to the answer means changing
        // this count too.
        EXPECT_EQ(s.size(), 11u);
    }

    // Replacing the data while running shows at once.
    server_->set_data(DataSet{});
    // The token from before still works: replacing the data does not sign anyone out. Without
    // versions the last backup time is null, not an empty text.
    const json empty = get_json("stats", token).at("data");
    EXPECT_EQ(empty.at("total_servers"), 0);
    EXPECT_TRUE(empty.at("last_backup_time").is_null());
    EXPECT_EQ(get_json("servers", token).at("data"), json::array());
}

TEST_F(DevServerTest, ListingPagesByServerAndSince) {
    const std::string token = login();
    const DataSet data = small_data_set();
    const std::uint64_t server_id = data.servers[1].id;
    const std::string since = "2024-05-01 12:00:00";  // as the agent writes it

    std::vector<std::uint64_t> expected_all, expected_since;
    for (const VersionRecord& v : data.versions) {
        if (v.server_id == server_id) {
            expected_all.push_back(v.version_id);
            // Both texts have the same fixed-width form, so their alphabetical order is their
            // order in time.
            if (v.created_at > "2024-05-01T12:00:00Z") {
                expected_since.push_back(v.version_id);
            }
        }
    }
    // The since value has to drop some versions and keep others, or the second case would prove
    // nothing about the filter.
    ASSERT_GT(expected_since.size(), 0u);
    ASSERT_LT(expected_since.size(), expected_all.size());

    struct Case {
        std::string extra_query;
        std::vector<std::uint64_t> expected;
    };
    // The second query is already encoded: '+' stands for the space and %3A for the colon. The
    // client must not encode it again, which the fixture has switched off.
    for (const Case& c :
         {Case{"", expected_all}, Case{"&since=2024-05-01+12%3A00%3A00", expected_since}}) {
        std::vector<std::uint64_t> seen;
        // Starts at one so that the first page is asked for; the answer then sets the real number
        // and the loop follows it.
        std::uint64_t pages = 1;
        for (std::uint64_t page = 1; page <= pages; ++page) {
            const json answer =
                get_json("backups?page=" + std::to_string(page) +
                             "&per_page=3&server_id=" + std::to_string(server_id) + c.extra_query,
                         token);
            const json& meta = answer.at("meta");
            EXPECT_EQ(meta.at("total"), c.expected.size());
            EXPECT_EQ(meta.at("page"), page);
            EXPECT_EQ(meta.at("per_page"), 3);
            pages = meta.at("pages").get<std::uint64_t>();
            // Rounds up. The chosen server has 2 * 2 * 2 = 8 versions, so (8 + 2) / 3 gives 3
            // pages of 3, 3 and 2.
            EXPECT_EQ(pages, (c.expected.size() + 2) / 3);
            for (const json& v : answer.at("data")) {
                EXPECT_EQ(v.size(), 16u);
                EXPECT_EQ(v.at("server_id"), server_id);
                EXPECT_EQ(v.at("server_name"), data.servers[1].name);
                // The listed hash must be the one of the content made from the listed id and size.
                EXPECT_EQ(v.at("file_hash"), version_hash(v.at("version_id"), v.at("file_size")));
                // Pages are joined in the order received, so the comparison below also finds
                // versions that are repeated, skipped or out of order.
                seen.push_back(v.at("version_id"));
            }
        }
        EXPECT_EQ(seen, c.expected) << c.extra_query;
    }

    const auto bad = get("backups?page=0&per_page=50", token);
    EXPECT_EQ(bad->status, 400);
    EXPECT_EQ(bad->body, R"({"error":"Invalid page"})");
    // A page past the end is no error: it answers 200 with an empty list, whereas page 0 is
    // refused.
    const json beyond = get_json("backups?page=99&per_page=50", token);
    EXPECT_EQ(beyond.at("data"), json::array());
}

TEST_F(DevServerTest, DownloadStreamsTheVersionContent) {
    const std::string token = login();
    const json listing = get_json("backups?page=1&per_page=1", token);
    const json& version = listing.at("data").at(0);
    const auto id = version.at("version_id").get<std::uint64_t>();
    const auto size = version.at("file_size").get<std::uint64_t>();

    const auto res = get("backups/" + std::to_string(id) + "/download", token);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
    EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(size));
    EXPECT_EQ(res->body, version_content(id, size));
    EXPECT_EQ(version_hash(id, size), version.at("file_hash").get<std::string>());
    // Downloads are counted for each version on its own, so the next id stays at zero.
    EXPECT_EQ(server_->downloads_served(id), 1u);
    EXPECT_EQ(server_->downloads_served(id + 1), 0u);

    // An unknown id, a text and 2^64, which does not fit the id type, all get the same 404.
    for (const std::string bad : {"999999", "abc", "18446744073709551616"}) {
        const auto missing = get("backups/" + bad + "/download", token);
        EXPECT_EQ(missing->status, 404) << bad;
        EXPECT_EQ(missing->body, R"({"error":"Backup version not found"})");
    }
    const auto unknown_path = get("nowhere", token);
    EXPECT_EQ(unknown_path->status, 404);
    EXPECT_EQ(unknown_path->body, R"({"error":"Not found"})");
}

TEST_F(DevServerTest, RangesOfTheNamedContentAreServedRefusedPastTheEndOrIgnoredOnRequest) {
    const std::string token = login();
    const VersionRecord version = small_data_set().versions.at(0);
    const std::string path = url("backups/" + std::to_string(version.version_id) + "/download");
    const std::string size = std::to_string(version.file_size);
    const std::string content = version_content(version.version_id, version.file_size);
    // Sends the Range header as given. The smallest file has 1000 bytes, so the ranges from 10 and
    // from 100 lie inside it.
    const auto ranged = [&](const std::string& range) {
        return client_->Get(path, {{"Authorization", "Bearer " + token}, {"Range", range}});
    };
    const auto ranged_if = [&](const std::string& range, const std::string& if_range) {
        return client_->Get(
            path, {{"Authorization", "Bearer " + token}, {"Range", range}, {"If-Range", if_range}});
    };

    const auto rest = ranged("bytes=100-");
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->status, 206);
    // A strong validator: the rest of this content, or the whole of the current one.
    const std::string etag = rest->get_header_value("ETag");
    EXPECT_TRUE(etag.size() > 2 && etag.front() == '"' && etag.back() == '"') << etag;
    // If-Range with the current ETag gives the part asked for. With another one the range no
    // longer applies, and the whole content comes with status 200 and the current ETag.
    EXPECT_EQ(ranged_if("bytes=100-", etag)->status, 206);
    const auto other_content = ranged_if("bytes=100-", "\"another\"");
    EXPECT_EQ(other_content->status, 200);
    EXPECT_EQ(other_content->get_header_value("ETag"), etag);
    EXPECT_EQ(other_content->body, content);
    // Content-Range names the last byte itself, hence the minus one: for 5000 bytes it reads
    // "bytes 100-4999/5000".
    EXPECT_EQ(rest->get_header_value("Content-Range"),
              "bytes 100-" + std::to_string(version.file_size - 1) + "/" + size);
    EXPECT_EQ(rest->body, content.substr(100));
    const auto middle = ranged("bytes=10-19");
    EXPECT_EQ(middle->status, 206);
    // Both ends of a range are included, so 10-19 is ten bytes.
    EXPECT_EQ(middle->body, content.substr(10, 10));

    // Positions count from zero, so a start equal to the size is already one past the last byte.
    const auto past_end = ranged("bytes=" + size + "-");
    EXPECT_EQ(past_end->status, 416);
    EXPECT_EQ(past_end->get_header_value("Content-Range"), "bytes */" + size);
    EXPECT_EQ(past_end->body, R"({"error":"Range not satisfiable"})");
    // The four are the open range, the two with If-Range and the middle range. A request added
    // above this line changes the count.
    EXPECT_EQ(server_->downloads_served(version.version_id), 4u) << "a 416 sends no content";

    Faults faults;
    faults.ignore_range = true;
    server_->set_faults(faults);
    const auto ignored = ranged("bytes=100-");
    EXPECT_EQ(ignored->status, 200);
    // An answer with the whole content must not carry a Content-Range; an absent header reads as
    // an empty text here.
    EXPECT_EQ(ignored->get_header_value("Content-Range"), "");
    EXPECT_EQ(ignored->body, content);
}

TEST_F(DevServerTest, WrongHashAndChangedContentFaultsChangeWhatIsListedAndSent) {
    const std::string token = login();
    const DataSet data = small_data_set();
    const VersionRecord& wrong = data.versions.at(0);
    const VersionRecord& changed = data.versions.at(1);
    Faults faults;
    faults.wrong_hash_versions = {wrong.version_id};
    faults.changed_content = {changed.version_id};
    server_->set_faults(faults);

    std::map<std::uint64_t, std::string> listed;
    // One page of 100 holds all 16 versions of the small set.
    const json listing = get_json("backups?page=1&per_page=100", token);
    for (const json& version : listing.at("data")) {
        listed[version.at("version_id").get<std::uint64_t>()] = version.at("file_hash");
    }
    const std::string right = version_hash(wrong.version_id, wrong.file_size);
    ASSERT_EQ(listed.at(wrong.version_id).size(), 64u);
    EXPECT_NE(listed.at(wrong.version_id), right);
    // Only the last digit is off, so the wrong hash still has the length of a real one and is
    // found out by comparing it whole. The content sent stays right.
    EXPECT_EQ(listed.at(wrong.version_id).substr(0, 63), right.substr(0, 63));
    EXPECT_EQ(get("backups/" + std::to_string(wrong.version_id) + "/download", token)->body,
              version_content(wrong.version_id, wrong.file_size));

    // Flipping this bit in the id gives the seed of the replacement content. Listing and download
    // both use it while the size stays the same, so the new hash and the new bytes agree with each
    // other.
    const std::uint64_t other = changed.version_id ^ changed_content_bit;
    EXPECT_EQ(listed.at(changed.version_id), version_hash(other, changed.file_size));
    EXPECT_EQ(get("backups/" + std::to_string(changed.version_id) + "/download", token)->body,
              version_content(other, changed.file_size));
    // A version named in neither fault keeps its real hash.
    const VersionRecord& untouched = data.versions.at(2);
    EXPECT_EQ(listed.at(untouched.version_id),
              version_hash(untouched.version_id, untouched.file_size));
}

TEST_F(DevServerTest, CannedAnswersReplaceEndpointsUntilCleared) {
    Faults faults;
    // An entry names an endpoint, not a path: "backups" is the listing and "download" covers
    // backups/1/download. The cases below take the first two bodies by index, so the order of
    // these entries matters.
    faults.canned = {
        {"stats", 403, R"({"error":{"message":"Forbidden here"}})", "application/json"},
        {"backups", 502, "<html><body>Bad gateway</body></html>", "text/html"},
        {"download", 404, "", "application/json"},
        {"auth/login", 204, "", "application/json"},
    };
    server_->set_faults(faults);
    // Canned answers come before the token check, so no sign-in is needed.
    struct Case {
        std::string method, path;
        int status;
        std::string body, content_type;
    };
    for (const Case& c : {
             Case{"GET", "stats", 403, faults.canned[0].body, "application/json"},
             Case{"GET", "backups?page=1&per_page=50", 502, faults.canned[1].body, "text/html"},
             Case{"GET", "backups/1/download", 404, "", "application/json"},
             Case{"POST", "auth/login", 204, "", ""},
         }) {
        const auto res = c.method == "GET" ? client_->Get(url(c.path))
                                           : client_->Post(url(c.path), "{}", "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << c.path;
        EXPECT_EQ(res->body, c.body) << c.path;
        // An empty type in the case means that the header is not checked, as for the 204, which
        // has no body.
        if (!c.content_type.empty()) {
            EXPECT_EQ(res->get_header_value("Content-Type"), c.content_type) << c.path;
        }
    }
    // A canned answer in place of a download is not counted as one.
    EXPECT_EQ(server_->downloads_served(1), 0u);

    // Setting empty faults removes the canned answers. The sign-in was replaced too, so login()
    // succeeding is part of the check.
    server_->set_faults({});
    EXPECT_EQ(get("stats", login())->status, 200);
}

TEST_F(DevServerTest, DroppedDownloadSendsFullLengthThenFewerBytes) {
    const std::string token = login();
    const DataSet data = small_data_set();
    const VersionRecord& version = data.versions.at(0);
    // The file must be longer than the 777 bytes sent, or nothing would be cut off.
    ASSERT_GT(version.file_size, 1000u);
    Faults faults;
    faults.drop_download_after_bytes = 777;
    server_->set_faults(faults);

    std::string content_length;
    std::string body;
    // The header and the body are collected in callbacks because the request as a whole fails and
    // leaves no response to read. Returning true tells the client to go on.
    const auto res = client_->Get(
        url("backups/" + std::to_string(version.version_id) + "/download"),
        {{"Authorization", "Bearer " + token}},
        [&](const httplib::Response& r) {
            content_length = r.get_header_value("Content-Length");
            return true;
        },
        [&](const char* data_in, std::size_t n) {
            body.append(data_in, n);
            return true;
        });
    // The connection ends before the promised Content-Length is reached, which the client reports
    // as a failed request.
    EXPECT_FALSE(res);
    EXPECT_EQ(content_length, std::to_string(version.file_size));
    // A byte depends on the id and its offset, not on the length, so content of 777 bytes equals
    // the start of the full content.
    EXPECT_EQ(body, version_content(version.version_id, 777));
    // A download that breaks off is still counted.
    EXPECT_EQ(server_->downloads_served(version.version_id), 1u);
}

// A distant server: every answer comes at least the latency late (only the
// lower bound is certain on a busy machine).
TEST(DevServerLatency, EveryAnswerWaitsTheLatency) {
    Config config;
    config.latency_ms = 60;
    const auto server = start_server(std::move(config));
    ASSERT_NE(server, nullptr);
    httplib::Client client("127.0.0.1", server->port());
    for (const char* path : {"servers", "stats"}) {
        const auto start = std::chrono::steady_clock::now();
        // Sent without a token on purpose: the refusal has to wait as well.
        const auto res = client.Get((std::string(api_root) + path));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 401);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60)) << path;
    }
}

TEST_F(DevServerTest, StallsHoldTheAnswerAndEndWithTheServer) {
    const std::string token = login();
    const VersionRecord version = small_data_set().versions.at(0);
    const std::string download = url("backups/" + std::to_string(version.version_id) + "/download");
    const httplib::Headers auth = {{"Authorization", "Bearer " + token}};

    // A short stall delays, then the real answer comes.
    Faults faults;
    // Only the named endpoint is held, for one second, well inside the fixture's read timeout of
    // ten.
    faults.stall_endpoint = "stats";
    faults.stall_seconds = 1;
    server_->set_faults(faults);
    EXPECT_EQ(get("stats", token)->status, 200);

    // A long stall sends nothing: the client gives up first.
    faults.stall_seconds = 3600;
    server_->set_faults(faults);
    // The arguments are seconds and microseconds, so the client now gives up after 0.3 seconds
    // without data. This stays in force for the download below.
    client_->set_read_timeout(0, 300000);
    EXPECT_FALSE(get("stats", token));

    // A download stalls after the given bytes of its body.
    faults.stall_endpoint = "download";
    // The hour-long stall set above still holds; it now begins once 1000 bytes of the body are
    // out.
    faults.stall_after_bytes = 1000;
    server_->set_faults(faults);
    std::string body;
    // The request fails by timeout, so the bytes that did arrive are kept by the callback.
    EXPECT_FALSE(client_->Get(download, auth, [&](const char* d, std::size_t n) {
        body.append(d, n);
        return true;
    }));
    EXPECT_EQ(body, version_content(version.version_id, 1000));

    // Stopping must not wait for stalled requests (else this test would hang).
    server_->stop();
}

TEST_F(DevServerTest, RateLimitedDownloadPacesItsBodyAndEndsWithTheServer) {
    const std::string token = login();
    const VersionRecord version = small_data_set().versions.at(0);
    const std::string download = url("backups/" + std::to_string(version.version_id) + "/download");
    ASSERT_GT(version.file_size, 1000u);
    Faults faults;
    // At twice its size a second the file takes about half a second. The check below asks for 450
    // ms, which leaves some room for how the pacing is cut into steps.
    faults.download_bytes_per_second = version.file_size * 2;
    server_->set_faults(faults);

    // The whole body arrives intact, and no sooner than the rate allows (a
    // lower bound only: half a second for half its size a second).
    const auto started = std::chrono::steady_clock::now();
    // get() puts the API root in front, so it is taken off the full path first.
    const auto res = get(download.substr(std::string(api_root).size()), token);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, version_content(version.version_id, version.file_size));
    EXPECT_GE(elapsed, std::chrono::milliseconds(450));

    // At one byte a second the download is still going when the server stops;
    // stopping ends it instead of waiting (else this test would hang). The stop
    // comes once the first byte of the body has arrived.
    faults.download_bytes_per_second = 1;
    server_->set_faults(faults);
    // Written by the download thread and read by this one, hence atomic.
    std::atomic<bool> body_started = false;
    // The download blocks until the server ends it, so it needs its own thread. That thread uses
    // client_ until it is joined; this one must leave the client alone meanwhile.
    std::thread slow([&] {
        (void)client_->Get(download, {{"Authorization", "Bearer " + token}},
                           [&](const char*, std::size_t) {
                               body_started = true;
                               return true;
                           });
    });
    // EXPECT and not ASSERT: returning here would destroy a thread that is not yet joined, which
    // ends the whole program.
    EXPECT_TRUE(zv::testing::eventually([&] { return body_started.load(); }));
    // The stop must come before the join. At one byte a second the thread would otherwise be
    // waited for through the whole file.
    server_->stop();
    slow.join();
}

TEST_F(DevServerTest, DuplicateMembersRepeatDataWithTheRealValueLast) {
    const std::string token = login();
    Faults faults;
    faults.duplicate_members = true;
    server_->set_faults(faults);
    for (const std::string path : {"stats", "servers", "backups?page=1&per_page=2"}) {
        const auto res = get(path, token);
        ASSERT_EQ(res->status, 200);
        // Looks at the raw text, because parsing would hide the first member. A reader that keeps
        // the first occurrence would end up with null.
        EXPECT_TRUE(res->body.starts_with(R"({"data":null,"data":)")) << res->body;
        // nlohmann keeps the last occurrence: the real value.
        EXPECT_FALSE(json::parse(res->body).at("data").is_null()) << path;
    }
}

TEST_F(DevServerTest, RecordsWhatTheClientSent) {
    // The escaped quotes show that the body is recorded as sent, not parsed and written out again.
    const std::string body =
        R"({"label":"Desktop Sync Agent","password":"p \"q\"","username":"u"})";
    // Neither answer is looked at. Requests are recorded even when the server refuses them, as it
    // does with a made-up token.
    client_->Post(url("auth/login"), {{"X-Probe", "1"}}, body, "application/json");
    client_->Get(url("backups?page=1&per_page=50&since=2024-05-01+10%3A00%3A00"),
                 {{"Authorization", "Bearer abc"}});

    const std::vector<RequestRecord> seen = server_->requests();
    // Records are kept in the order of arrival, and the path and the query are stored apart,
    // without the question mark.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/api/v1/desktop/auth/login");
    EXPECT_EQ(seen[0].query, "");
    EXPECT_EQ(seen[0].body, body);
    EXPECT_FALSE(seen[0].authorization);
    // Copied into a map to look headers up by name. A missing one reads as an empty text and fails
    // the comparison.
    std::map<std::string, std::string> headers(seen[0].headers.begin(), seen[0].headers.end());
    EXPECT_EQ(headers["X-Probe"], "1");
    EXPECT_EQ(headers["Content-Type"], "application/json");
    // httplib adds these two to the headers of a request on the server side. The client did not
    // send them, so they must not show up in the record.
    EXPECT_FALSE(headers.contains("REMOTE_ADDR"));
    EXPECT_FALSE(headers.contains("LOCAL_PORT"));

    EXPECT_EQ(seen[1].method, "GET");
    EXPECT_EQ(seen[1].path, "/api/v1/desktop/backups");
    // The query stays encoded, so a test can check how the client wrote it.
    EXPECT_EQ(seen[1].query, "page=1&per_page=50&since=2024-05-01+10%3A00%3A00");
    EXPECT_EQ(seen[1].authorization, "Bearer abc");

    server_->clear_requests();
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(DevServerTest, StartRefusesAPortAlreadyTaken) {
    Config config;
    // The fixture's server is listening on this port throughout, so the second start has to fail.
    // It calls DevServer::start directly because start_server would record the refusal as a test
    // failure.
    config.port = server_->port();
    const auto second = DevServer::start(std::move(config));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Cannot listen on 127.0.0.1:" + std::to_string(server_->port()));
    EXPECT_EQ(server_->base_url(), "http://127.0.0.1:" + std::to_string(server_->port()));
}

}  // namespace
}  // namespace zv::devserver
