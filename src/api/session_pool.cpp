/*
 * Runs each exchange on a session held by that call alone, taken from the idle list or newly
 * built. The mutex covers only the list, so transfers run unlocked and do not wait for one
 * another. Answers to requests with a token pass through a watching handler, which records a 401
 * before forwarding it.
 */
#include "api/session_pool.h"

#include <utility>

namespace zv {

namespace {

// Passes an answer on, noting whether it refused the request's token.
class RefusalWatch final : public ResponseHandler {
  public:
    RefusalWatch(ResponseHandler& inner, std::atomic<bool>& refused)
        : inner_(inner), refused_(refused) {}

    bool on_response_start(const ResponseHead& head) override {
        if (head.status == 401) {
            // Set and never cleared; atomic because simultaneous exchanges may store it without
            // holding the mutex.
            refused_.store(true);
        }
        return inner_.on_response_start(head);
    }
    bool on_body_chunk(std::string_view chunk) override { return inner_.on_body_chunk(chunk); }

  private:
    ResponseHandler& inner_;
    std::atomic<bool>& refused_;
};

}  // namespace

SessionPool::SessionPool(HttpOptions options, ProxyEnvironment proxies)
    : options_(std::move(options)), proxies_(std::move(proxies)) {}

std::expected<ExchangeEnd, ExchangeFailure> SessionPool::exchange(const HttpRequest& request,
                                                                  ResponseHandler& handler) {
    std::unique_ptr<HttpSession> session;
    {
        const std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            session = std::move(idle_.back());
            idle_.pop_back();
        }
    }
    if (!session) {
        session = std::make_unique<HttpSession>(options_, proxies_);
    }
    RefusalWatch watch{handler, token_refused_};
    // A 401 to a request without a token refuses no token, so that handler goes in unwrapped.
    auto end = session->exchange(request, request.token ? watch : handler);
    const std::lock_guard lock(mutex_);
    // The session returns to the list even when `end` holds a failure.
    idle_.push_back(std::move(session));
    return end;
}

}  // namespace zv
