#include "api/http_session.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/ascii_case.h"
#include "api/client_failure.h"
#include "api/connection_options.h"
#include "api/request_check.h"

namespace zv {

namespace {

// Larger receive chunks than libcurl's 16 KiB default mean fewer write calls
// for a download; the memory stays constant whatever the file size.
constexpr long receive_buffer_bytes = 512L * 1024L;
constexpr long max_redirects = 10;

// The value of the last `name` header of the answer being received, blanks
// around it removed (libcurl trims them), or nullopt when it has none.
std::optional<std::string> last_header(CURL* curl, const char* name) {
    curl_header* header = nullptr;
    // -1: the request whose answer is arriving (after any redirects followed).
    if (curl_easy_header(curl, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK) {
        return std::nullopt;
    }
    if (header->amount > 1 &&
        curl_easy_header(curl, name, header->amount - 1, CURLH_HEADER, -1, &header) != CURLHE_OK) {
        return std::nullopt;
    }
    return std::string(header->value);
}

CURL* as_curl(void* handle) {
    return static_cast<CURL*>(handle);
}

struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

bool append(HeaderList& list, const std::string& header) {
    curl_slist* grown = curl_slist_append(list.get(), header.c_str());
    if (grown == nullptr) {
        return false;
    }
    static_cast<void>(list.release());
    list.reset(grown);
    return true;
}

// Watches the header blocks libcurl reports (interim answers, redirects, the
// final answer) and hands the final answer to the handler. libcurl parses each
// block; this only decides, at a block's end, whether it is the final answer.
struct Exchange {
    CURL* curl = nullptr;
    ResponseHandler* handler = nullptr;
    bool started = false;
    bool stopped = false;

    // Starts the final answer; false when the handler wants to stop.
    bool start() {
        started = true;
        if (!handler->on_response_start(ResponseHead{
                .status = current_status(),
                .content_range = last_header(curl, "Content-Range"),
                .etag = last_header(curl, "ETag"),
                .last_modified = last_header(curl, "Last-Modified"),
            })) {
            stopped = true;
            return false;
        }
        return true;
    }

    int current_status() const {
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        return static_cast<int>(code);
    }

    // One header line, or the empty line that ends a block.
    bool on_header_line(std::string_view line) {
        if (started || (line != "\r\n" && line != "\n")) {
            return true;  // a header of the block (libcurl keeps it), or a trailer
        }
        const int status = current_status();
        if (status < 200) {
            return true;  // interim answer (100 Continue and the like)
        }
        if (status >= 300 && status < 400 && last_header(curl, "Location")) {
            return true;  // a redirect libcurl follows (or refuses with an error)
        }
        return start();
    }

    bool on_body(std::string_view chunk) {
        if (!started && !start()) {
            return false;
        }
        if (!handler->on_body_chunk(chunk)) {
            stopped = true;
            return false;
        }
        return true;
    }
};

std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    return exchange->on_header_line(std::string_view{data, length}) ? length : 0;
}

std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    // Any other value than `length` makes libcurl end the transfer.
    return exchange->on_body(std::string_view{data, length}) ? length : 0;
}

// libcurl's progress callback: a non-zero answer ends the transfer.
int stop_when_requested(void* user, curl_off_t /*download_total*/, curl_off_t /*downloaded*/,
                        curl_off_t /*upload_total*/, curl_off_t /*uploaded*/) {
    return static_cast<const StopSignal*>(user)->requested() ? 1 : 0;
}

long whole_seconds_at_least_one(std::chrono::milliseconds duration) {
    const auto seconds = (duration.count() + 999) / 1000;
    return static_cast<long>(std::max<std::chrono::milliseconds::rep>(seconds, 1));
}

ExchangeFailure failure_before_start(CURL* curl, CURLcode code, const std::string& url) {
    long redirects = 0;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects);
    std::string failing_url = url;
    if (redirects > 0) {
        const char* effective = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
            effective != nullptr) {
            failing_url = effective;
        }
    }
    // The request's own scheme and host were checked before sending, so a bad
    // or unsupported URL after a redirect is the redirect's fault; without one
    // an unsupported protocol is the server's reply (HTTP/0.9, say).
    switch (code) {
        case CURLE_URL_MALFORMAT:
            if (redirects == 0) {
                return {std::string{client_failure_text(ClientFailure::builder)}, false,
                        FailureKind::address};
            }
            return {client_failure_text(ClientFailure::redirect, failing_url), false};
        case CURLE_UNSUPPORTED_PROTOCOL:
            if (redirects == 0) {
                return {client_failure_text(ClientFailure::send, failing_url), false};
            }
            return {client_failure_text(ClientFailure::redirect, failing_url), false};
        case CURLE_TOO_MANY_REDIRECTS:
            return {client_failure_text(ClientFailure::redirect, failing_url), false};
        default:
            return {client_failure_text(ClientFailure::send, failing_url), false};
    }
}

// An empty "content-type:" keeps libcurl from adding its form type to a POST
// without a body.
const char* post_content_type(const HttpRequest& request) {
    if (request.json_body) {
        return "content-type: application/json";
    }
    return request.text_body ? "content-type: text/plain; charset=utf-8" : "content-type:";
}

std::string_view post_body(const HttpRequest& request) {
    if (request.json_body) {
        return *request.json_body;
    }
    return request.text_body ? std::string_view{*request.text_body} : std::string_view{};
}

}  // namespace

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpSession::HttpSession(HttpOptions options, ProxyEnvironment proxies)
    : options_(std::move(options)), proxies_(std::move(proxies)) {
    init_curl_once();
    handle_ = curl_easy_init();
    if (handle_ == nullptr) {
        std::fputs("Failed to build HTTP client\n", stderr);
        std::abort();
    }
}

HttpSession::~HttpSession() {
    curl_easy_cleanup(as_curl(handle_));
}

std::expected<ExchangeEnd, ExchangeFailure> HttpSession::exchange(const HttpRequest& request,
                                                                  ResponseHandler& handler) {
    if (auto failure = request_build_failure(request.url, request.token)) {
        return std::unexpected(ExchangeFailure{std::move(*failure), false, FailureKind::address});
    }
    CURL* curl = as_curl(handle_);
    // A reset keeps the live connections, so the next request reuses them.
    curl_easy_reset(curl);

    HeaderList headers;
    bool headers_ok = append(headers, "accept: */*");
    if (request.token) {
        headers_ok = headers_ok && append(headers, "authorization: Bearer " + *request.token);
    }
    if (request.range_from) {
        headers_ok = headers_ok &&
                     append(headers, "range: bytes=" + std::to_string(*request.range_from) + "-");
        if (request.if_range) {
            headers_ok = headers_ok && append(headers, "if-range: " + *request.if_range);
        }
    }
    if (request.method == HttpRequest::Method::post) {
        // libcurl would add "Expect: 100-continue" to larger bodies and a form
        // content type to every POST; neither belongs to this API.
        headers_ok = headers_ok && append(headers, "Expect:");
        headers_ok = headers_ok && append(headers, post_content_type(request));
    }
    if (!headers_ok) {
        return std::unexpected(
            ExchangeFailure{client_failure_text(ClientFailure::send, request.url), false});
    }

    Exchange state;
    state.curl = curl;
    state.handler = &handler;
    const std::string_view body = post_body(request);

    set_connection_options(curl, request.url, options_, proxies_);
    // Once the user chose https, a redirect may not carry the request (its
    // token, the backup) on in the clear.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR,
                     starts_with_ignoring_case(request.url, "https:") ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, max_redirects);
    curl_easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // A stall is a whole interval below one byte per second; there is no total
    // limit because a large backup may take hours.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     whole_seconds_at_least_one(options_.stall_timeout));
    if (options_.total_timeout.count() > 0) {
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(options_.total_timeout.count()));
    }
    if (options_.stop) {
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &stop_when_requested);
        // The signal is shared with the options, which outlive the transfer.
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, options_.stop.get());
    }
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, receive_buffer_bytes);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    if (request.method == HttpRequest::Method::post) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &header_callback);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &write_callback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);

    const CURLcode code = curl_easy_perform(curl);
    // The header list and body must outlive the transfer; drop libcurl's
    // pointers to them before they go.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);

    if (state.stopped) {
        return ExchangeEnd::stopped;
    }
    if (code == CURLE_OK) {
        if (!state.started && !state.start()) {
            return ExchangeEnd::stopped;
        }
        return ExchangeEnd::complete;
    }
    if (state.started) {
        return std::unexpected(
            ExchangeFailure{std::string{client_failure_text(ClientFailure::body)}, true,
                            FailureKind::body_cut_off});
    }
    return std::unexpected(failure_before_start(curl, code, request.url));
}

}  // namespace zv
