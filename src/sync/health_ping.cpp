/*
 * Reports a finished run to a monitor's URL and turns a failed report into one line of text.
 * report_run_to_health_ping reads the URL from the store and calls send_health_ping, which posts
 * to the address health_ping_target builds and judges the status StatusOnly caught. A failure
 * comes back as a value, goes to the log and, if the run has a log row, to the store; it is never
 * passed on to the caller.
 */
#include "sync/health_ping.h"

#include <utility>

#include "api/http_exchange.h"
#include "api/http_session.h"
#include "api/proxy_environment.h"
#include "api/reason_phrase.h"
#include "store/local_db.h"
#include "store/run_failures.h"
#include "store/settings_table.h"

namespace zv {
namespace {

constexpr std::string_view failure_prefix = "Health ping failed: ";

// Keeps the status and ends the exchange: a monitor's answer says nothing
// that matters beyond it.
class StatusOnly final : public ResponseHandler {
  public:
    bool on_response_start(const ResponseHead& head) override {
        status = head.status;
        return false;
    }
    bool on_body_chunk(std::string_view /*chunk*/) override { return false; }

    // Stays 0 until a response head arrives, which send_health_ping takes as no answer.
    int status = 0;
};

std::string status_text(int status) {
    std::string text = "HTTP " + std::to_string(status);
    if (const std::string_view reason = reason_phrase(status); !reason.empty()) {
        text += ' ';
        text += reason;
    }
    return text;
}

}  // namespace

std::string health_ping_target(std::string_view url, bool failed) {
    if (!failed) {
        return std::string(url);
    }
    const std::size_t scheme_end = url.find("://");
    const std::size_t path_from = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    // Without a query or fragment the search gives npos; the minimum turns that into the URL's
    // length, so the later substr(tail) is empty instead of throwing.
    const std::size_t tail = std::min(url.find_first_of("?#", path_from), url.size());
    std::string target(url.substr(0, tail));
    if (target.ends_with('/') && target.size() > path_from) {
        target.pop_back();
    }
    target += "/fail";
    target += url.substr(tail);
    return target;
}

std::expected<void, Failure> send_health_ping(std::string_view url, bool failed,
                                              std::string_view message, const HttpOptions& http,
                                              std::chrono::milliseconds limit) {
    HttpOptions limits = http;
    // All three are overwritten, so longer timeouts in `http` do not carry over to the ping.
    limits.connect_timeout = limit;
    limits.stall_timeout = limit;
    limits.total_timeout = limit;
    HttpSession session(std::move(limits), ProxyEnvironment::from_process());

    HttpRequest request;
    request.method = HttpRequest::Method::post;
    request.url = health_ping_target(url, failed);
    request.text_body = std::string(message);
    StatusOnly handler;
    const auto end = session.exchange(request, handler);
    // StatusOnly stops the exchange itself, so an error here counts only when no status came; once
    // one did, the status alone decides.
    if (!end && handler.status == 0) {
        Failure failure = network_failure(end.error());
        failure.text.insert(0, failure_prefix);
        return std::unexpected(std::move(failure));
    }
    if (handler.status < 200 || handler.status > 299) {
        return std::unexpected(
            Failure{.kind = FailureKind::http_status,
                    .text = std::string(failure_prefix) + status_text(handler.status),
                    .http_status = handler.status});
    }
    return {};
}

void report_run_to_health_ping(const SyncEnvironment& env, const LoggedSyncResult& run,
                               bool failed) {
    // The inner scope lets go of the store before the ping, which may block for seconds.
    std::string url;
    {
        auto db = LocalDb::open(env.db_path, *env.system);
        if (!db) {
            return;
        }
        url = read_text_setting(*db, setting::health_ping_url);
    }
    if (url.empty()) {
        return;
    }
    auto sent = send_health_ping(url, failed, run.result.message, env.http);
    if (sent) {
        return;
    }
    // Of kind other: the banner's hints for a connection or a refusal speak of
    // the backup server, not of the monitor.
    const std::string line = "[sync] " + sent.error().text;
    const FailureRow row{.line = line,
                         .file_name = {},
                         .scope = FailureScope::other,
                         .kind = FailureKind::other,
                         .version_id = 0,
                         .subject = {},
                         .error = line};
    if (env.log) {
        env.log(row.line + "\n");
    }
    // An id of 0 means the run has no log row, so the line stays in the log only.
    if (run.log_id == 0) {
        return;
    }
    if (auto db = LocalDb::open(env.db_path, *env.system)) {
        static_cast<void>(append_failure_row(*db, run.log_id, row));
    }
}

}  // namespace zv
