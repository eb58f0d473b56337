#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <vector>

#include "api/http_options.h"
#include "api/http_session.h"
#include "api/proxy_environment.h"

namespace zv {

// The HTTP sessions of one ApiClient. An exchange takes an idle session, whose
// connection is kept alive from its last request, or opens a new one when all
// are busy, and puts it back when done: requests made one after another reuse
// one connection, requests made at the same time each have their own.
// It also notes whether the server ever refused the token of a request
// (answered it with 401 Unauthorized).
// Thread-safe. Sessions live as long as the pool.
class SessionPool {
  public:
    SessionPool(HttpOptions options, ProxyEnvironment proxies);

    // HttpSession::exchange on a session of the pool.
    [[nodiscard]] std::expected<ExchangeEnd, ExchangeFailure> exchange(const HttpRequest& request,
                                                                       ResponseHandler& handler);

    // True once an answer to a request that carried a token was a 401.
    [[nodiscard]] bool token_refused() const { return token_refused_.load(); }

  private:
    const HttpOptions options_;
    const ProxyEnvironment proxies_;
    std::atomic<bool> token_refused_{false};

    // Guarded by mutex_: the sessions no exchange is using.
    std::mutex mutex_;
    std::vector<std::unique_ptr<HttpSession>> idle_;
};

}  // namespace zv
