/*
 * Turns each API operation into an HttpRequest, sends it through the client's session pool and
 * reduces the outcome to a value or one failure. JSON answers are read whole, either by
 * fetch_strict_json and the envelope templates of the header, or by list_backups with its fast
 * decoder and a generic one behind it; both ways run json_shape_failure before any parser. logout
 * and download_version instead pass a ResponseHandler to exchange, which follows the answer as it
 * arrives and can end it early.
 */
#include "api/api_client.h"

#include "api/client_failure.h"
#include "api/download_handler.h"
#include "api/download_sink.h"
#include "api/http_exchange.h"
#include "api/http_session.h"
#include "api/json_member.h"
#include "api/json_shape.h"
#include "api/listing_fast_path.h"
#include "api/query_encoding.h"
#include "api/reason_phrase.h"
#include "api/session_pool.h"
#include "api/strict_json.h"
#include "api/wire_decoding.h"

namespace zv {

namespace {

// Carries the slash on both sides; the base URL loses its trailing ones and the path its leading
// ones, so exactly one stands at each joint.
constexpr std::string_view endpoint_root = "/api/v1/desktop/";

std::string without_trailing_slashes(std::string_view url) {
    while (url.ends_with('/')) {
        url.remove_suffix(1);
    }
    return std::string{url};
}

bool is_success(int status) {
    return status >= 200 && status <= 299;
}

// The text is fixed: where or why the parser stopped is not passed on.
Failure decode_failure() {
    return Failure{
        .kind = FailureKind::parse,
        .text = "Parse error: " + std::string{client_failure_text(ClientFailure::decode)}};
}

Failure shape_failure(std::string description) {
    return Failure{.kind = FailureKind::parse, .text = "Parse error: " + std::move(description)};
}

// Ends the exchange as soon as the final status line and headers are in.
class StatusOnlyHandler final : public ResponseHandler {
  public:
    // Returning false ends the exchange, which may then be reported as failed; logout tells that
    // case apart by after_response_start.
    bool on_response_start(const ResponseHead& /*head*/) override { return false; }
    bool on_body_chunk(std::string_view /*chunk*/) override { return false; }
};

}  // namespace

// The proxy environment is taken once, here, and serves the pool for the client's whole life.
ApiClient::ApiClient(std::string base_url, std::optional<std::string> token, HttpOptions options)
    : base_url_(std::move(base_url)),
      token_(std::move(token)),
      sessions_(
          std::make_unique<SessionPool>(std::move(options), ProxyEnvironment::from_process())),
      listing_fast_path_(std::make_unique<ListingFastPath>()) {}

ApiClient ApiClient::new_client(std::string_view server_url, HttpOptions options) {
    return ApiClient{without_trailing_slashes(server_url), std::nullopt, std::move(options)};
}

ApiClient ApiClient::with_token(std::string_view server_url, std::string token,
                                HttpOptions options) {
    return ApiClient{without_trailing_slashes(server_url), std::move(token), std::move(options)};
}

// The moves and the destructor are defaulted here, not in the header, because the unique_ptr
// members need the complete SessionPool and ListingFastPath types, which the header only declares.
ApiClient::ApiClient(ApiClient&&) noexcept = default;
ApiClient& ApiClient::operator=(ApiClient&&) noexcept = default;
ApiClient::~ApiClient() = default;

std::string ApiClient::endpoint_url(std::string_view path) const {
    while (path.starts_with('/')) {
        path.remove_prefix(1);
    }
    std::string url = base_url_;
    url += endpoint_root;
    url += path;
    return url;
}

// Does not judge the status: it is returned beside the body, so that open_envelope can still read
// the server's error text from a refusal.
std::expected<ApiClient::JsonAnswer, Failure> ApiClient::fetch_strict_json(
    std::string_view path, std::optional<std::string> json_body) {
    HttpRequest request;
    // The presence of a body alone picks the method; an empty string would still be sent as a
    // POST.
    request.method = json_body ? HttpRequest::Method::post : HttpRequest::Method::get;
    request.url = endpoint_url(path);
    request.token = token_;
    request.json_body = std::move(json_body);
    auto answer = fetch_whole_answer(*sessions_, request);
    if (!answer) {
        return std::unexpected(std::move(answer.error()));
    }
    if (auto shape = json_shape_failure(answer->body)) {
        return std::unexpected(shape_failure(std::move(*shape)));
    }
    auto body = parse_strict_json(answer->body);
    if (!body) {
        return std::unexpected(decode_failure());
    }
    return JsonAnswer{answer->status, std::move(*body)};
}

bool ApiClient::token_refused() const {
    return sessions_->token_refused();
}

std::expected<ExchangeEnd, ExchangeFailure> ApiClient::exchange(const HttpRequest& request,
                                                                ResponseHandler& handler) {
    return sessions_->exchange(request, handler);
}

// fetch_strict_json attaches token_ whenever there is one, so the request goes without an
// Authorization header only on a client made by new_client.
std::expected<LoginResponse, std::string> ApiClient::login(std::string_view username,
                                                           std::string_view password,
                                                           std::string_view label) {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["label"] = label;
    body["password"] = password;
    body["username"] = username;
    return post_enveloped<LoginResponse>("auth/login", body, &decode_login);
}

std::expected<void, std::string> ApiClient::logout() {
    HttpRequest request;
    request.method = HttpRequest::Method::post;
    request.url = endpoint_url("auth/logout");
    request.token = token_;
    StatusOnlyHandler handler;
    const auto end = exchange(request, handler);
    // An exchange that failed after the response started still counts as done, because
    // StatusOnlyHandler itself breaks it off there. Only a failure before that point means that no
    // answer came.
    if (!end && !end.error().after_response_start) {
        return std::unexpected(network_failure(end.error()).text);
    }
    return {};
}

std::expected<StatsResponse, std::string> ApiClient::get_stats() {
    return get_enveloped<StatsResponse>("stats", &decode_stats);
}

std::expected<std::vector<ServerInfo>, std::string> ApiClient::get_servers() {
    return get_enveloped<std::vector<ServerInfo>>("servers", &decode_servers);
}

std::expected<BackupPage, Failure> ApiClient::list_backups(
    std::uint32_t page, std::uint32_t per_page, std::optional<std::uint64_t> server_id,
    const std::optional<std::string>& since) {
    HttpRequest request;
    request.url = endpoint_url(backups_query_path(page, per_page, server_id, since));
    request.token = token_;
    auto answer = fetch_whole_answer(*sessions_, request);
    if (!answer) {
        return std::unexpected(std::move(answer.error()));
    }
    // Before either parser allocates for it.
    if (auto shape = json_shape_failure(answer->body)) {
        return std::unexpected(shape_failure(std::move(*shape)));
    }
    // The fast decoder is tried on successful answers only. When it gives nothing, that is no
    // failure yet: the same body goes through the generic decoder below, which decides the result
    // and words the error.
    if (is_success(answer->status)) {
        if (auto page_read = listing_fast_path_->decode(answer->body, page, per_page)) {
            return std::move(*page_read);
        }
    }
    // Read as a generic value first: a repeated member keeps its last value.
    const auto value = parse_json(answer->body);
    if (!value) {
        return std::unexpected(decode_failure());
    }
    // Gives a missing member as null, so that the decoders handle absent and null alike. The null
    // is static because the lambda returns a reference that must outlive the call.
    const auto member = [&value](std::string_view name) -> const nlohmann::json& {
        static const nlohmann::json null_value;
        const nlohmann::json* found = json_member(*value, name);
        return found != nullptr ? *found : null_value;
    };
    // Comes after parsing, so a 502 with an HTML body has already failed as a parse error and
    // never gets here.
    if (!is_success(answer->status)) {
        const std::string* error = json_string_member(*value, envelope_key::error);
        return std::unexpected(refusal_failure(
            answer->status, error != nullptr ? *error : std::string{"Request failed"}));
    }
    auto versions = decode_backup_versions(member(envelope_key::data));
    if (!versions) {
        return std::unexpected(
            Failure{.kind = FailureKind::parse, .text = "Data parse error: " + versions.error()});
    }
    return BackupPage{std::move(*versions),
                      decode_page_info(member(envelope_key::meta), page, per_page)};
}

// Makes one request, or a second one for the whole content when the handler asks to restart. The
// checks after each exchange run from the most specific cause to the most general, and their order
// decides which failure the caller sees.
std::expected<std::uint64_t, Failure> ApiClient::download_version(std::uint64_t version_id,
                                                                  DownloadSink& sink,
                                                                  std::uint64_t listed_size) {
    HttpRequest request;
    request.url = endpoint_url("backups/" + std::to_string(version_id) + "/download");
    request.token = token_;
    const std::optional<std::string> held_validator = sink.held_validator();
    // A held part whose validator cannot be sent back is never continued on
    // the range's word alone: the whole content is asked for.
    if (const std::uint64_t held = sink.held_bytes();
        held > 0 && (!held_validator || is_usable_validator(*held_validator))) {
        // With 4096 bytes held, the content is asked for from offset 4096. Without a validator
        // if_range stays empty and the range goes alone; with nothing held neither field is set.
        request.range_from = held;
        request.if_range = held_validator;
    }
    for (;;) {
        // Made anew for each try, so that the status, failure and byte count of a dropped answer
        // do not reach the next one.
        DownloadHandler handler{sink, request, listed_size};
        const auto end = exchange(request, handler);
        // Must come first: the dropped answer may have left a failed exchange or an odd status,
        // and neither is the result of the download.
        if (handler.restart()) {
            // The server will not continue there: ask for the whole content.
            request.range_from.reset();
            request.if_range.reset();
            continue;
        }
        if (!end && !end.error().after_response_start) {
            return std::unexpected(network_failure(end.error()));
        }
        // The handler is told whether the error body arrived whole, since a refusal can also break
        // off midway.
        if (!is_success(handler.status())) {
            return std::unexpected(handler.error_answer(end && *end == ExchangeEnd::complete));
        }
        // Looked at before the exchange's own error: a handler that stops on a failure also cuts
        // the exchange short, and the general download error would hide the real cause.
        if (std::optional<Failure>& failure = handler.failure(); failure) {
            return std::unexpected(std::move(*failure));
        }
        if (!end) {
            return std::unexpected(Failure{.kind = FailureKind::body_cut_off,
                                           .text = "Download error: " + end.error().description});
        }
        // The exchange ended well with a success status, yet the sink was never opened, so there
        // is no content to report.
        if (!handler.opened()) {
            return std::unexpected(body_not_taken());
        }
        // A body that ends early looks complete when the server closes the
        // connection instead of announcing a length; only the listed size tells.
        if (listed_size > 0 && handler.bytes() != listed_size) {
            return std::unexpected(size_mismatch(listed_size, handler.bytes()));
        }
        return handler.bytes();
    }
}

}  // namespace zv
