/*
 * Checks how a connection attempt is sorted into a ConnectionCause, once over real sockets and
 * once from bare libcurl codes. The first test starts an http and an https server on their own
 * threads, probes them along with a closed port and two addresses of the wrong form, and then
 * reads the servers' request counters, which must still be zero. The second feeds pairs of
 * CURLcode and errno straight to the mapping, so causes that are hard to provoke locally, such as
 * a timeout, are covered without a network.
 */
#include "api/connection_probe.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>

namespace zv {
namespace {

const std::string tls_dir = ZV_TEST_TLS_DIR;

// An http or https server on 127.0.0.1 that counts the requests it gets.
template <typename Server>
class CountingServer {
  public:
    template <typename... Args>
    explicit CountingServer(const char* scheme, Args... args) : server_(args...), scheme_(scheme) {
        server_.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
            ++requests;
            res.set_content("{}", "application/json");
        });
        // The port is bound before the thread starts, so port_ is final and url() can be used as
        // soon as the constructor returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Waits for the accept loop, so neither a probe nor the destructor's stop() can come
        // before the server is running.
        while (!server_.is_running()) {
            std::this_thread::yield();
        }
    }
    ~CountingServer() {
        // stop() makes listen_after_bind() return, which lets join() finish; destroying a thread
        // that is still joinable would end the process.
        server_.stop();
        thread_.join();
    }
    // The handler and the thread both hold this, so a copy would go on counting into the first
    // object.
    CountingServer(const CountingServer&) = delete;
    CountingServer& operator=(const CountingServer&) = delete;

    [[nodiscard]] std::string url(const std::string& path) const {
        return std::string(scheme_) + "://127.0.0.1:" + std::to_string(port_) + path;
    }

    // Written on the server's threads and read on the test's thread, hence atomic.
    std::atomic<int> requests{0};

  private:
    Server server_;
    const char* scheme_;
    int port_ = 0;
    std::thread thread_;
};

// A port of 127.0.0.1 that nothing listens on: bound, then closed again.
int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // sin_port stays 0 from the initializer, which makes bind() pick a free port; getsockname()
    // then reads back which one it was.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST(ConnectionProbe, TellsTheCauseOfARealConnectionWithoutSendingARequest) {
    const CountingServer<httplib::Server> plain("http");
    // The c_str() pointers come from temporary strings that live until the end of this
    // declaration, long enough for the constructor to load both files.
    const CountingServer<httplib::SSLServer> tls("https", (tls_dir + "/server.pem").c_str(),
                                                 (tls_dir + "/server-key.pem").c_str());
    HttpOptions trusting;
    trusting.ca_file = tls_dir + "/ca.pem";
    const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/api/x";
    struct ProbeCase {
        std::string url;
        HttpOptions options;
        ConnectionCause cause;
    };
    const auto cases = std::to_array<ProbeCase>({
        {plain.url("/api/v1/desktop/auth/login"), {}, ConnectionCause::reachable},
        {refused, {}, ConnectionCause::refused},
        // The system's store does not know the test's own authority.
        {tls.url("/api/v1/desktop/servers"), {}, ConnectionCause::untrusted_certificate},
        {tls.url("/api/v1/desktop/servers"), trusting, ConnectionCause::reachable},
        // An address without the http or https scheme is not tried.
        {"127.0.0.1:1/api", {}, ConnectionCause::other},
        {"ftp://127.0.0.1/", {}, ConnectionCause::other},
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(probe_connection(c.url, c.options, ProxyEnvironment{}), c.cause);
    }
    // Even the probes that ended as reachable must leave the counters at 0: connecting, with the
    // TLS handshake for https, is enough to tell the cause.
    EXPECT_EQ(plain.requests.load(), 0);
    EXPECT_EQ(tls.requests.load(), 0);
}

TEST(ConnectionProbe, NamesTheCauseOfEachLibcurlResult) {
    struct CauseCase {
        CURLcode code;
        long os_errno;
        ConnectionCause cause;
        const char* name;
    };
    // CURLE_COULDNT_CONNECT appears twice because the code alone does not decide: with
    // ECONNREFUSED it is refused, with EHOSTUNREACH it is other. A proxy name that does not
    // resolve is kept apart from host_not_found.
    const auto cases = std::to_array<CauseCase>({
        {CURLE_OK, 0, ConnectionCause::reachable, "reachable"},
        {CURLE_COULDNT_RESOLVE_HOST, 0, ConnectionCause::host_not_found, "hostNotFound"},
        {CURLE_COULDNT_CONNECT, ECONNREFUSED, ConnectionCause::refused, "refused"},
        {CURLE_COULDNT_CONNECT, EHOSTUNREACH, ConnectionCause::other, "other"},
        {CURLE_OPERATION_TIMEDOUT, 0, ConnectionCause::timed_out, "timedOut"},
        {CURLE_PEER_FAILED_VERIFICATION, 0, ConnectionCause::untrusted_certificate,
         "untrustedCertificate"},
        {CURLE_SSL_CONNECT_ERROR, 0, ConnectionCause::other, "other"},
        {CURLE_COULDNT_RESOLVE_PROXY, 0, ConnectionCause::other, "other"},
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(connection_cause_of(c.code, c.os_errno), c.cause);
        EXPECT_EQ(connection_cause_name(c.cause), c.name);
    }
}

}  // namespace
}  // namespace zv
