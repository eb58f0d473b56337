#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "api/http_session.h"
#include "api/session_pool.h"

namespace zv {

// A whole answer, read into memory.
struct BufferedAnswer {
    int status = 0;
    std::string body;
};

// The most of a JSON answer (sign-in, statistics, servers, a listing page) that
// is read. Real answers are a few hundred KiB at most; one beyond this (a
// wrong address pointing at a large file, a broken proxy) is refused before it
// can fill the memory.
inline constexpr std::size_t max_json_answer_bytes = std::size_t{16} * 1024 * 1024;

// Sends `request` and reads the whole answer, at most `max_body` bytes of it.
// Failure texts: "Network error: " + description when the exchange failed
// before the answer started; "Parse error: request or response body error"
// when its body broke off; "Parse error: response body too large (over 16
// MiB)" (the limit in MiB) when it holds more than `max_body` bytes, in which
// case the rest is not read. Kinds: the exchange's (connection, address) for
// the first, body_cut_off for the second, parse for the third. Thread-safe (as
// `sessions`).
[[nodiscard]] std::expected<BufferedAnswer, Failure> fetch_whole_answer(
    SessionPool& sessions, const HttpRequest& request,
    std::size_t max_body = max_json_answer_bytes);

// "Network error: " + the failure's description, of the failure's kind.
[[nodiscard]] Failure network_failure(const ExchangeFailure& failure);

}  // namespace zv
