/*
 * Gathers a streamed answer into one string under a size limit and maps each way an exchange can
 * fail to a Failure. The session pool feeds the handler, whose flag and buffer are then read
 * alongside the pool's own result.
 */
#include "api/http_exchange.h"

namespace zv {

namespace {

class BufferingHandler final : public ResponseHandler {
  public:
    explicit BufferingHandler(std::size_t max_body) : max_body_(max_body) {}

    bool on_response_start(const ResponseHead& head) override {
        answer.status = head.status;
        return true;
    }
    bool on_body_chunk(std::string_view chunk) override {
        // Subtracting cannot wrap, since the body never grows past max_body_. With a limit of 10
        // and 8 bytes held, a chunk of 2 fits and one of 3 is refused whole.
        if (chunk.size() > max_body_ - answer.body.size()) {
            too_large = true;
            return false;
        }
        answer.body.append(chunk);
        return true;
    }

    BufferedAnswer answer;
    bool too_large = false;

  private:
    std::size_t max_body_;
};

}  // namespace

Failure network_failure(const ExchangeFailure& failure) {
    return Failure{.kind = failure.kind, .text = "Network error: " + failure.description};
}

std::expected<BufferedAnswer, Failure> fetch_whole_answer(SessionPool& sessions,
                                                          const HttpRequest& request,
                                                          std::size_t max_body) {
    BufferingHandler handler{max_body};
    const auto end = sessions.exchange(request, handler);
    // Must come before the look at `end`: a handler that returns false ends the exchange as
    // ExchangeEnd::stopped, a value and not an error, so a truncated body would pass for a whole
    // one.
    if (handler.too_large) {
        return std::unexpected(
            Failure{.kind = FailureKind::parse,
                    .text = "Parse error: response body too large (over " +
                            std::to_string(max_body / (std::size_t{1024} * 1024)) + " MiB)"});
    }
    if (!end) {
        if (end.error().after_response_start) {
            return std::unexpected(Failure{.kind = FailureKind::body_cut_off,
                                           .text = "Parse error: " + end.error().description});
        }
        return std::unexpected(network_failure(end.error()));
    }
    return std::move(handler.answer);
}

}  // namespace zv
