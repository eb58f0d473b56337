#include <algorithm>
#include <charconv>
#include <optional>

#include "api/api_client.h"
#include "api/ascii_case.h"
#include "api/download_sink.h"
#include "api/http_exchange.h"
#include "api/http_session.h"
#include "api/json_member.h"
#include "api/reason_phrase.h"
#include "api/strict_json.h"

namespace zv {

namespace {

// An error answer's body is only read for its message; one larger than this is
// not such a message, and reading on would let a server fill our memory.
constexpr std::size_t max_error_body_bytes = std::size_t{1024} * 1024;

bool is_success(int status) {
    return status >= 200 && status <= 299;
}

// Whether a 206 answer's Content-Range ("bytes {first}-{last}/{total}")
// carries exactly the rest of the content from `offset`: it starts there and
// runs to the end (the total may be unknown, "*").
bool continues_at(const std::optional<std::string>& content_range, std::uint64_t offset) {
    if (!content_range) {
        return false;
    }
    std::string_view text = *content_range;
    constexpr std::string_view unit = "bytes ";
    if (!starts_with_ignoring_case(text, unit)) {
        return false;
    }
    text.remove_prefix(unit.size());
    const auto number = [&text](char until) -> std::optional<std::uint64_t> {
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end == text.data() + text.size() || *end != until) {
            return std::nullopt;
        }
        text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
        return value;
    };
    const auto first = number('-');
    const auto last = number('/');
    if (!first || !last || *first != offset || *last < *first) {
        return false;
    }
    if (text == "*") {
        return true;
    }
    std::uint64_t total = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), total);
    return error == std::errc() && end == text.data() + text.size() && *last + 1 == total;
}

// A validator that can be kept and sent back as a header value unchanged.
bool is_usable_validator(std::string_view value) {
    if (value.empty() || value.size() > max_validator_bytes) {
        return false;
    }
    return std::ranges::all_of(value, [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); });
}

bool is_strong_etag(std::string_view etag) {
    return etag.size() >= 2 && etag.front() == '"' && etag.back() == '"';
}

// The answer's validator (see DownloadSink): its strong ETag, else its
// Last-Modified. A weak ETag may not be sent in "If-Range".
std::optional<std::string> validator_of(const ResponseHead& head) {
    if (head.etag && is_strong_etag(*head.etag) && is_usable_validator(*head.etag)) {
        return head.etag;
    }
    if (head.last_modified && is_usable_validator(*head.last_modified)) {
        return head.last_modified;
    }
    return std::nullopt;
}

// Whether the answer names the content `validator` names: the same strong
// ETag, or the same Last-Modified, byte for byte.
bool names_same_content(const ResponseHead& head, const std::string& validator) {
    const std::optional<std::string>& same =
        is_strong_etag(validator) ? head.etag : head.last_modified;
    return same == validator;
}

std::string size_mismatch_text(std::uint64_t listed_size, std::uint64_t received) {
    return "Download error: expected " + std::to_string(listed_size) + " bytes, got " +
           std::to_string(received);
}

// Hands a successful answer's body to the sink as it arrives, or keeps the
// body of an error answer for its message. When the request asked for the
// content from `range_from` on (of the content `if_range` names, when given),
// only a 206 that continues exactly there, of that content, or a 200 with the
// whole content is taken; any other answer is left for a request of the whole
// content (restart()). With a listed size, content beyond it is never handed
// over: the chunk that would cross it ends the exchange.
class DownloadHandler final : public ResponseHandler {
  public:
    DownloadHandler(DownloadSink& sink, const HttpRequest& request, std::uint64_t listed_size)
        : sink_(sink),
          range_from_(request.range_from),
          if_range_(request.if_range),
          listed_size_(listed_size) {}

    bool on_response_start(const ResponseHead& head) override {
        status_ = head.status;
        std::uint64_t offset = 0;
        if (range_from_) {
            // A 200 is the whole content only without a Content-Range: some
            // servers answer a range with 200 and the range's bytes.
            const bool whole = status_ == 200 && !head.content_range;
            // A server that ignores If-Range, or whose content changed between
            // its answer and ours, may send the rest of another content.
            const bool same_content = !if_range_ || names_same_content(head, *if_range_);
            if (status_ == 206 && continues_at(head.content_range, *range_from_) && same_content) {
                offset = *range_from_;
            } else if (!whole && (status_ == 416 || is_success(status_))) {
                restart_ = true;
                return false;
            }
        }
        if (!is_success(status_)) {
            return true;
        }
        if (auto opened = sink_.open(BodyStart{.offset = offset, .validator = validator_of(head)});
            !opened) {
            failure_ = std::move(opened.error());
            return false;
        }
        opened_ = true;
        bytes_ = offset;
        return true;
    }

    bool on_body_chunk(std::string_view chunk) override {
        if (!opened_) {
            if (error_body_.size() + chunk.size() > max_error_body_bytes) {
                error_body_complete_ = false;
                return false;
            }
            error_body_.append(chunk);
            return true;
        }
        if (listed_size_ > 0 && chunk.size() > listed_size_ - std::min(bytes_, listed_size_)) {
            failure_ = size_mismatch_text(listed_size_, bytes_ + chunk.size());
            return false;
        }
        if (auto written = sink_.write(chunk); !written) {
            failure_ = std::move(written.error());
            return false;
        }
        bytes_ += chunk.size();
        return true;
    }

    [[nodiscard]] int status() const { return status_; }
    [[nodiscard]] bool opened() const { return opened_; }
    [[nodiscard]] bool restart() const { return restart_; }
    [[nodiscard]] std::optional<std::string>& failure() { return failure_; }
    [[nodiscard]] std::uint64_t bytes() const { return bytes_; }

    // The error text of an answer outside 200-299: its JSON "error" string, or
    // "HTTP {status} {reason}".
    [[nodiscard]] std::string error_answer_text(bool body_complete) const {
        if (body_complete && error_body_complete_) {
            if (const auto value = parse_json(error_body_)) {
                if (const std::string* error = json_string_member(*value, "error")) {
                    return *error;
                }
            }
        }
        return status_failure_text(status_);
    }

  private:
    DownloadSink& sink_;
    const std::optional<std::uint64_t> range_from_;
    const std::optional<std::string> if_range_;
    const std::uint64_t listed_size_;  // 0: not known
    int status_ = 0;
    bool opened_ = false;
    bool restart_ = false;
    std::optional<std::string> failure_;
    std::uint64_t bytes_ = 0;
    std::string error_body_;
    bool error_body_complete_ = true;
};

}  // namespace

std::expected<std::uint64_t, std::string> ApiClient::download_version(std::uint64_t version_id,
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
        request.range_from = held;
        request.if_range = held_validator;
    }
    for (;;) {
        DownloadHandler handler{sink, request, listed_size};
        const auto end = exchange(request, handler);
        if (handler.restart()) {
            // The server will not continue there: ask for the whole content.
            request.range_from.reset();
            request.if_range.reset();
            continue;
        }
        if (!end && !end.error().after_response_start) {
            return std::unexpected(network_error_text(end.error()));
        }
        if (!is_success(handler.status())) {
            return std::unexpected(handler.error_answer_text(end && *end == ExchangeEnd::complete));
        }
        if (std::optional<std::string>& failure = handler.failure(); failure) {
            return std::unexpected(std::move(*failure));
        }
        if (!end) {
            return std::unexpected("Download error: " + end.error().description);
        }
        if (!handler.opened()) {
            return std::unexpected(std::string{body_not_taken_text});
        }
        // A body that ends early looks complete when the server closes the
        // connection instead of announcing a length; only the listed size tells.
        if (listed_size > 0 && handler.bytes() != listed_size) {
            return std::unexpected(size_mismatch_text(listed_size, handler.bytes()));
        }
        return handler.bytes();
    }
}

}  // namespace zv
