#include "api/download_handler.h"

#include <algorithm>
#include <charconv>

#include "api/ascii_case.h"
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

}  // namespace

bool is_usable_validator(std::string_view value) {
    if (value.empty() || value.size() > max_validator_bytes) {
        return false;
    }
    return std::ranges::all_of(value, [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); });
}

Failure size_mismatch(std::uint64_t listed_size, std::uint64_t received) {
    return Failure{.kind = FailureKind::body_cut_off,
                   .text = "Download error: expected " + std::to_string(listed_size) +
                           " bytes, got " + std::to_string(received)};
}

bool DownloadHandler::on_response_start(const ResponseHead& head) {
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

bool DownloadHandler::on_body_chunk(std::string_view chunk) {
    if (!opened_) {
        if (error_body_.size() + chunk.size() > max_error_body_bytes) {
            error_body_complete_ = false;
            return false;
        }
        error_body_.append(chunk);
        return true;
    }
    if (listed_size_ > 0 && chunk.size() > listed_size_ - std::min(bytes_, listed_size_)) {
        failure_ = size_mismatch(listed_size_, bytes_ + chunk.size());
        return false;
    }
    if (auto written = sink_.write(chunk); !written) {
        failure_ = std::move(written.error());
        return false;
    }
    bytes_ += chunk.size();
    return true;
}

Failure DownloadHandler::error_answer(bool body_complete) const {
    if (body_complete && error_body_complete_) {
        if (const auto value = parse_json(error_body_)) {
            if (const std::string* error = json_string_member(*value, "error")) {
                return refusal_failure(status_, *error);
            }
        }
    }
    return refusal_failure(status_, status_failure_text(status_));
}

}  // namespace zv
