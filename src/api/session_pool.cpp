#include "api/session_pool.h"

#include <utility>

namespace zv {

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
    auto end = session->exchange(request, handler);
    const std::lock_guard lock(mutex_);
    idle_.push_back(std::move(session));
    return end;
}

}  // namespace zv
