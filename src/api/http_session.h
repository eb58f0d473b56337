#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "api/http_options.h"
#include "api/proxy_environment.h"
#include "platform/failure.h"

namespace zv {

struct HttpRequest {
    enum class Method { get, post };

    Method method = Method::get;
    std::string url;
    // Sent as "Authorization: Bearer " + token when present (also when empty).
    std::optional<std::string> token;
    // A POST's JSON text, sent with "content-type: application/json". A POST
    // without it sends an empty body and no content type.
    std::optional<std::string> json_body;
    // A POST's plain text (when json_body is not set), sent with
    // "content-type: text/plain; charset=utf-8".
    std::optional<std::string> text_body;
    // Sent as "range: bytes={range_from}-": only the content from that offset
    // on is wanted (a download that continues a kept part).
    std::optional<std::uint64_t> range_from;
    // Sent with a range as "if-range: {if_range}": the rest only of the
    // content this validator (an ETag or a Last-Modified value) names, else
    // the whole of the current one. The caller checks that it is a valid
    // header value.
    std::optional<std::string> if_range;
};

// The start of the final answer: its status and the headers a handler may need.
struct ResponseHead {
    int status = 0;
    // The "Content-Range", "ETag" and "Last-Modified" headers' values, blanks
    // around them removed, when sent.
    std::optional<std::string> content_range;
    std::optional<std::string> etag;
    std::optional<std::string> last_modified;
};

// Receives one answer as it arrives. Only the final answer reaches the handler:
// interim (1xx) answers and followed redirects do not.
class ResponseHandler {
  public:
    virtual ~ResponseHandler() = default;
    // The final answer's status line and headers have arrived. Return false to
    // end the exchange here (the connection is then closed, not reused).
    [[nodiscard]] virtual bool on_response_start(const ResponseHead& head) = 0;
    // The next chunk of the final answer's body, in order. Return false to end
    // the exchange here.
    [[nodiscard]] virtual bool on_body_chunk(std::string_view chunk) = 0;
};

// How a completed exchange ended.
enum class ExchangeEnd {
    complete,  // the whole body was delivered
    stopped,   // the handler returned false
};

// Initialises libcurl for the whole process, once, before its first handle is
// made (curl_global_init is not thread-safe on every libcurl). Thread-safe.
void init_curl_once();

// A failed exchange: the client failure description (the text that follows
// "Network error: ", "Parse error: " or "Download error: ") and whether the
// final answer had already started (then the failure is the body's).
struct ExchangeFailure {
    std::string description;
    bool after_response_start = false;
    // address for a URL that cannot be sent, body_cut_off for a body that
    // broke off, connection for any other exchange that failed.
    FailureKind kind = FailureKind::connection;
};

// One HTTP connection pool (a libcurl easy handle) that sends the requests of
// one ApiClient, one at a time, reusing its connection (keep-alive).
//
// Every request: TLS peer and host verification on (system CA store, or
// HttpOptions::ca_file); proxy from ProxyEnvironment read at construction;
// redirects followed (http/https only; https only for a request made over
// https) at most 10 times, "Authorization" not sent on to another host, port
// or scheme; header "accept: */*" (and "range" when asked); no user-agent, no
// accept-encoding; "if-range" when asked (with a range only); the
// connect and stall limits of HttpOptions, and its total limit when set.
//
// Failure descriptions (ExchangeFailure::description), before the answer starts:
//   "builder error"                      URL without scheme, bad token, URL libcurl cannot parse
//   "builder error for url (URL)"        scheme other than http(s), no host
//   "error sending request for url (URL)"    connect, TLS, I/O, protocol, time-out
//   "error following redirect for url (URL)" more than 10 redirects, or a
//                                        redirect from https to http
// and once it has started: "request or response body error". URL is the
// request's URL, or after a redirect the URL that was being fetched.
//
// Not thread-safe: one exchange at a time. Move-only (owns the handle).
class HttpSession {
  public:
    // Builds the handle; a failure here (out of memory) is fatal: the process
    // ends with "Failed to build HTTP client" on standard error.
    HttpSession(HttpOptions options, ProxyEnvironment proxies);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    [[nodiscard]] std::expected<ExchangeEnd, ExchangeFailure> exchange(const HttpRequest& request,
                                                                       ResponseHandler& handler);

  private:
    void* handle_ = nullptr;  // CURL*, kept opaque so that callers need no libcurl header
    HttpOptions options_;
    ProxyEnvironment proxies_;
};

}  // namespace zv
