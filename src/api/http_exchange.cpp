#include "api/http_exchange.h"

namespace zv {

namespace {

class BufferingHandler final : public ResponseHandler {
  public:
    bool on_response_start(int status) override {
        answer.status = status;
        return true;
    }
    bool on_body_chunk(std::string_view chunk) override {
        answer.body.append(chunk);
        return true;
    }

    BufferedAnswer answer;
};

}  // namespace

std::string network_error_text(const ExchangeFailure& failure) {
    return "Network error: " + failure.description;
}

std::expected<BufferedAnswer, std::string> fetch_whole_answer(HttpSession& session,
                                                              const HttpRequest& request) {
    BufferingHandler handler;
    const auto end = session.exchange(request, handler);
    if (!end) {
        if (end.error().after_response_start) {
            return std::unexpected("Parse error: " + end.error().description);
        }
        return std::unexpected(network_error_text(end.error()));
    }
    return std::move(handler.answer);
}

}  // namespace zv
