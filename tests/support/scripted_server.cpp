/*
 * Runs an HTTP server on its own thread and passes each GET or POST to the handler set at that
 * moment, after recording the request. One mutex guards the handler, the record and the stop flag,
 * which the test's thread and the server's threads share. Destruction wakes stalled handlers
 * first, then stops the server and joins its thread.
 */
#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace zv::testing {

std::optional<std::string> ScriptedServer::Received::header(const std::string& name) const {
    const auto found = headers.find(name);
    if (found == headers.end()) {
        return std::nullopt;
    }
    return found->second;
}

ScriptedServer::ScriptedServer() {
    // Set before the server starts, so a request that comes before the test scripts anything still
    // finds a handler to call.
    answer(404, R"({"error":"not scripted"})");
    const auto dispatch = [this](const httplib::Request& request, httplib::Response& response) {
        // The handler is copied under the lock and called outside it: stall() takes the same
        // mutex, and received() must stay usable while a handler waits.
        Handler handler;
        {
            const std::lock_guard lock{mutex_};
            received_.push_back(Received{request.method, request.target, request.body,
                                         request.headers, request.remote_port});
            handler = handler_;
        }
        handler(request, response);
    };
    // Headers and body go out in separate writes; without this, Nagle's
    // algorithm and the client's delayed ACK add 40 ms to each answer.
    server_.set_tcp_nodelay(true);
    server_.Get(".*", dispatch);
    server_.Post(".*", dispatch);
    // Binding here, not on the thread, makes the port known once the constructor returns; requests
    // are taken only from listen_after_bind().
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("ScriptedServer: cannot bind 127.0.0.1");
    }
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() does nothing to a server that has not started listening yet.
    while (!server_.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

ScriptedServer::~ScriptedServer() {
    {
        const std::lock_guard lock{mutex_};
        // Set under the mutex, so a handler about to wait in stall() cannot miss the wake-up.
        stopping_ = true;
    }
    stop_signal_.notify_all();
    server_.stop();
    thread_.join();
}

// A request already being handled keeps the copy it took; the next one gets the new handler.
void ScriptedServer::answer(Handler handler) {
    const std::lock_guard lock{mutex_};
    handler_ = std::move(handler);
}

void ScriptedServer::answer(int status, std::string body, std::string content_type) {
    answer([status, body = std::move(body), content_type = std::move(content_type)](
               const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_content(body, content_type);
    });
}

std::string ScriptedServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<ScriptedServer::Received> ScriptedServer::received() const {
    const std::lock_guard lock{mutex_};
    return received_;
}

void ScriptedServer::stall(std::chrono::milliseconds limit) {
    std::unique_lock lock{mutex_};
    // Returns at once when the server is already stopping, and a spurious wake-up does not end the
    // wait.
    stop_signal_.wait_for(lock, limit, [this] { return stopping_; });
}

int closed_port() {
    const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one, which getsockname then reads back.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    // The casts are the sockets API's own way of passing addresses.
    if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), length) != 0 ||  // NOLINT
        ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(descriptor);
        throw std::runtime_error("closed_port: cannot bind");
    }
    ::close(descriptor);
    return ntohs(address.sin_port);
}

}  // namespace zv::testing
