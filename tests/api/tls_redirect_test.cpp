#include <gtest/gtest.h>
#include <httplib.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "api/api_client.h"
#include "support/scripted_server.h"

namespace zv {
namespace {

using testing::ScriptedServer;

const std::string tls_dir = ZV_TEST_TLS_DIR;
const std::string servers_path = "/api/v1/desktop/servers";

// An https server on 127.0.0.1 with a certificate of the test's own authority
// (tests/api/tls: ca.pem signed server.pem for 127.0.0.1). Below /ok it answers
// the server list; below /to-http and /to-https it redirects the same request
// to `plain_base` / to its own /ok.
class TlsServer {
  public:
    explicit TlsServer(const std::string& plain_base)
        : server_((tls_dir + "/server.pem").c_str(), (tls_dir + "/server-key.pem").c_str()) {
        if (!server_.is_valid()) {
            throw std::runtime_error("the test certificate cannot be loaded");
        }
        server_.Get(".*", [this, plain_base](const httplib::Request& req, httplib::Response& res) {
            if (req.path.starts_with("/to-http/")) {
                res.set_redirect(plain_base + req.path.substr(8));
            } else if (req.path.starts_with("/to-https/")) {
                res.set_redirect(base_url() + "/ok" + req.path.substr(9));
            } else {
                res.set_content(R"({"data": []})", "application/json");
            }
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) {
            std::this_thread::yield();
        }
    }
    ~TlsServer() {
        server_.stop();
        thread_.join();
    }
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    [[nodiscard]] std::string base_url() const {
        return "https://127.0.0.1:" + std::to_string(port_);
    }

  private:
    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
};

// Once a request went out over https, nothing of it travels in the clear: a
// redirect to http fails the whole exchange before anything is sent there.
// The test's authority is trusted through the client's CA option only.
TEST(TlsRedirects, HttpsNeverFollowsARedirectToHttp) {
    ScriptedServer plain;
    plain.answer(200, R"({"data": []})");
    const TlsServer tls{plain.base_url()};
    struct Case {
        const char* name;
        bool trust_test_authority;
        std::string base;
        std::string failure;  // empty: the server list arrives
    };
    const Case cases[] = {
        {"https to https", true, tls.base_url() + "/to-https", ""},
        // The refused address is the one named, as for any refused redirect.
        {"https to http", true, tls.base_url() + "/to-http",
         "Network error: error following redirect for url (" + plain.base_url() + servers_path +
             ")"},
        {"authority not in the system store", false, tls.base_url() + "/ok",
         "Network error: error sending request for url (" + tls.base_url() + "/ok" + servers_path +
             ")"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        HttpOptions options;
        if (row.trust_test_authority) {
            options.ca_file = tls_dir + "/ca.pem";
        }
        ApiClient client = ApiClient::with_token(row.base, "secret", options);
        const auto servers = client.get_servers();
        if (row.failure.empty()) {
            EXPECT_TRUE(servers) << servers.error();
        } else {
            ASSERT_FALSE(servers);
            EXPECT_EQ(servers.error(), row.failure);
        }
    }
    EXPECT_TRUE(plain.received().empty()) << "a request reached the plain-http server";
}

}  // namespace
}  // namespace zv
