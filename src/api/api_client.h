#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/envelope.h"
#include "api/http_options.h"
#include "api/wire_records.h"
#include "platform/failure.h"

namespace zv {

class DownloadSink;
class HttpSession;
class ListingFastPath;
class ResponseHandler;
class SessionPool;
struct HttpRequest;
struct ExchangeFailure;
enum class ExchangeEnd;

// The client of the central server's desktop API.
//
// Holds the base URL (trailing "/" removed), the optional bearer token and a
// pool of HTTP sessions: requests made one after another reuse one kept-alive
// connection; requests made at the same time (downloads of one run on several
// threads) each use a connection of their own.
// Every operation blocks the calling thread until the answer is read or the
// exchange failed; none retries, logs or stores anything. A failure is exactly
// one line of text (prefixes "Network error: ", "Parse error: ",
// "Data parse error: ", "Download error: ", ...). A JSON answer is read up to
// max_json_answer_bytes (16 MiB); a larger one fails with "Parse error: response
// body too large (over 16 MiB)" before its "error" or data is looked at.
// Thread-safe: operations may run on several threads at once. Move-only; not
// to be moved while an operation runs.
class ApiClient {
  public:
    // A client without token (sign-in only). `new` is a keyword in C++.
    [[nodiscard]] static ApiClient new_client(std::string_view server_url,
                                              HttpOptions options = {});
    // A client that sends "Authorization: Bearer " + token (also when empty).
    [[nodiscard]] static ApiClient with_token(std::string_view server_url, std::string token,
                                              HttpOptions options = {});

    ApiClient(ApiClient&&) noexcept;
    ApiClient& operator=(ApiClient&&) noexcept;
    ~ApiClient();

    // base URL + "/api/v1/desktop/" + `path` without its leading "/"s; nothing escaped.
    [[nodiscard]] std::string endpoint_url(std::string_view path) const;

    // GET `path` and read the answer as an envelope whose `data` is decoded by
    // `decode`. Failure texts, in the order they are decided:
    //   "Network error: " + client failure description (nothing usable came back);
    //   "Parse error: request or response body error" (the body broke off);
    //   "Parse error: JSON nested deeper than 64 levels" / "... JSON holds
    //     more than 250000 values" (json_shape_failure; nothing is decoded);
    //   "Parse error: error decoding response body" (not JSON, a repeated
    //     member, not an object, or `data` present but not a T);
    //   for a status outside 200-299: the envelope's `error` string, its
    //     "message" string, "Unknown error", or "HTTP {status} {reason}";
    //   "Empty response data" (`data` missing or null).
    template <class T>
    [[nodiscard]] std::expected<T, std::string> get_enveloped(std::string_view path,
                                                              RecordDecoder<T> decode) {
        auto answer = fetch_strict_json(path, std::nullopt);
        if (!answer) {
            return std::unexpected(std::move(answer.error().text));
        }
        return open_envelope<T>(answer->status, answer->body, decode);
    }

    // The same as get_enveloped for a POST of the compact JSON text of `body`
    // with "content-type: application/json".
    template <class T>
    [[nodiscard]] std::expected<T, std::string> post_enveloped(std::string_view path,
                                                               const nlohmann::ordered_json& body,
                                                               RecordDecoder<T> decode) {
        // Text that is not UTF-8 cannot be written as JSON; it is replaced by
        // U+FFFD rather than aborting the request.
        auto answer = fetch_strict_json(
            path, body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
        if (!answer) {
            return std::unexpected(std::move(answer.error().text));
        }
        return open_envelope<T>(answer->status, answer->body, decode);
    }

    // POST auth/login with the compact JSON {"label","password","username"} in
    // that order; no Authorization header. Failure texts: get_enveloped's
    // (a refusal is the server's own "error" text).
    [[nodiscard]] std::expected<LoginResponse, std::string> login(std::string_view username,
                                                                  std::string_view password,
                                                                  std::string_view label);
    // POST auth/logout; done once the status line arrived, whatever it says.
    // Failure texts: "Network error: " + description only.
    [[nodiscard]] std::expected<void, std::string> logout();
    // GET stats / GET servers; failure texts: get_enveloped's.
    [[nodiscard]] std::expected<StatsResponse, std::string> get_stats();
    [[nodiscard]] std::expected<std::vector<ServerInfo>, std::string> get_servers();

    // GET backups?page=&per_page=[&server_id=][&since=] (since form-encoded).
    // The answer is read as a generic JSON value (a repeated member keeps its
    // last value). Failure texts, in the order they are decided:
    //   "Network error: " + description;
    //   "Parse error: request or response body error" (the body broke off);
    //   "Parse error: " + json_shape_failure's description (too deep, too
    //     many values; whatever the status);
    //   "Parse error: error decoding response body" (not JSON);
    //   for a status outside 200-299: the answer's string "error", else
    //     "Request failed";
    //   "Data parse error: " + the first mismatch of `data` with a list of
    //     BackupVersion (e.g. "missing field `file_hash`"); one bad element
    //     fails the whole page.
    // `meta` never fails: PageInfo takes defaults for what is missing.
    // A well-formed page is decoded by ListingFastPath; everything else by
    // the reference decoder, which words the failure.
    // Kinds: connection or address for the first, body_cut_off for the
    // second, parse for the third, fourth and last; a refusal is
    // refusal_failure's (unauthorized for a 401, else http_status).
    [[nodiscard]] std::expected<BackupPage, Failure> list_backups(
        std::uint32_t page, std::uint32_t per_page, std::optional<std::uint64_t> server_id,
        const std::optional<std::string>& since);

    // True once the server answered a request of this client that carried
    // the token with 401 Unauthorized: the token is no longer accepted
    // (expired or revoked). The failure text of that request stays its
    // operation's own; callers that make many requests stop on this.
    // Thread-safe.
    [[nodiscard]] bool token_refused() const;

    // GET backups/{version_id}/download, its body streamed into `sink` (see
    // DownloadSink) as it arrives. Gives the length of the content the sink
    // then holds (the bytes handed to it, plus the part it held when the body
    // continued that) once the whole body was handed over; what becomes of
    // them is the sink's owner's business. Memory use does not grow with the
    // size.
    // A sink that holds the beginning of the content (held_bytes() above 0)
    // is offered only the rest: the request carries "range: bytes={held}-",
    // and "if-range: {validator}" when the sink names the content it holds
    // the beginning of (held_validator(); one that is no valid header value
    // makes the request ask for the whole content instead). A 206 answer
    // whose Content-Range starts at `held` and runs to the end, and that
    // carries that validator (the same strong ETag, or the same
    // Last-Modified) when one was sent, continues the held part
    // (open({held, ...})); a 200 answer without a Content-Range brings the
    // whole content (open({0, ...})); any other answer to it (416, a 206 with
    // another range or another validator or none, a 200 with a range,
    // another 2xx) is dropped for a second request of the whole content,
    // answered as below. A refusal (another status outside 200-299) is not
    // retried. open() is given the answer's validator (see DownloadSink).
    // Failure texts, in the order they are decided:
    //   "Network error: " + description;
    //   for a status outside 200-299 (the sink is not opened): the body's
    //     JSON string "error", else "HTTP {status} {reason}";
    //   the failure text of the sink's open();
    //   per chunk, the failure text of the sink's write(), or "Download error:
    //     request or response body error" (the connection broke or stalled
    //     mid-body);
    //   with a `listed_size` above 0 (the listing's file_size), "Download
    //     error: expected {listed_size} bytes, got {n}" when the content (a
    //     held part included) would grow past it, n counting the chunk that
    //     crossed it, which is not handed to the sink and ends the exchange;
    //     or when the body ended with n bytes short of it. 0 checks nothing.
    // Kinds: connection or address for the first; refusal_failure's for a
    // refusal; the sink's own kinds as it gives them; body_cut_off for a body
    // that broke off, was never taken, or has another length than listed.
    [[nodiscard]] std::expected<std::uint64_t, Failure> download_version(
        std::uint64_t version_id, DownloadSink& sink, std::uint64_t listed_size = 0);

  private:
    ApiClient(std::string base_url, std::optional<std::string> token, HttpOptions options);

    struct JsonAnswer {
        int status = 0;
        nlohmann::json body;
    };
    // Sends GET (no body) or POST (`json_body`) to endpoint_url(path) and parses
    // the whole answer strictly; the first three failure texts of get_enveloped.
    [[nodiscard]] std::expected<JsonAnswer, Failure> fetch_strict_json(
        std::string_view path, std::optional<std::string> json_body);
    [[nodiscard]] std::expected<ExchangeEnd, ExchangeFailure> exchange(const HttpRequest& request,
                                                                       ResponseHandler& handler);

    std::string base_url_;
    std::optional<std::string> token_;
    std::unique_ptr<SessionPool> sessions_;
    std::unique_ptr<ListingFastPath> listing_fast_path_;
};

}  // namespace zv
