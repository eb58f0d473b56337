#pragma once

#include <expected>
#include <string>

#include "api/http_session.h"

namespace zv {

// A whole answer, read into memory.
struct BufferedAnswer {
    int status = 0;
    std::string body;
};

// Sends `request` and reads the whole answer. Failure texts:
// "Network error: " + description when the exchange failed before the answer
// started; "Parse error: request or response body error" when its body broke
// off. Not thread-safe (uses `session`).
[[nodiscard]] std::expected<BufferedAnswer, std::string> fetch_whole_answer(
    HttpSession& session, const HttpRequest& request);

// "Network error: " + the failure's description.
[[nodiscard]] std::string network_error_text(const ExchangeFailure& failure);

}  // namespace zv
