#pragma once

#include <string>
#include <string_view>

#include "platform/failure.h"

namespace zv {

// The standard reason phrase of an HTTP status code ("Not Found" for 404), or
// "<unknown status code>" for a code without a registered phrase.
[[nodiscard]] std::string_view reason_phrase(int status);

// "HTTP " + status + " " + reason phrase, e.g. "HTTP 404 Not Found": the error
// text of an error answer that carries no message of its own.
[[nodiscard]] std::string status_failure_text(int status);

// The failure of a refused request: `text` (the server's message, or
// status_failure_text), of kind unauthorized for a 401 (the server no longer
// takes the sign-in) and http_status otherwise, carrying `status`.
[[nodiscard]] Failure refusal_failure(int status, std::string text);

}  // namespace zv
