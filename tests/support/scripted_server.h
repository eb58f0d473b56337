#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zv::testing {

// A tiny HTTP server on 127.0.0.1 (port chosen by the system) whose answers a
// test scripts with one handler for every method and path. It records what the
// client sent. Stops on destruction, first releasing handlers that stall.
class ScriptedServer {
  public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    struct Received {
        std::string method;
        std::string target;  // path and query as sent
        std::string body;
        httplib::Headers headers;  // names compare case-insensitively
        int remote_port = -1;

        // The value of header `name` (case-insensitive), or nullopt.
        [[nodiscard]] std::optional<std::string> header(const std::string& name) const;
    };

    ScriptedServer();
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    // Answers every following request with `handler`.
    void answer(Handler handler);
    // Answers every following request with this status, body and content type.
    void answer(int status, std::string body, std::string content_type = "application/json");

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::string base_url() const;
    [[nodiscard]] std::vector<Received> received() const;

    // For handlers: blocks until the server stops or `limit` passes.
    void stall(std::chrono::milliseconds limit);

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    // Guarded by mutex_:
    Handler handler_;
    std::vector<Received> received_;
    bool stopping_ = false;
    std::condition_variable stop_signal_;
};

// A port on 127.0.0.1 that nothing listens on (bound, then closed).
[[nodiscard]] int closed_port();

}  // namespace zv::testing
