#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/download_sink.h"
#include "api/http_session.h"

namespace zv {

// Whether `value` can be kept as a validator and sent back as a header value
// unchanged: 1 to max_validator_bytes bytes of visible ASCII and blanks.
[[nodiscard]] bool is_usable_validator(std::string_view value);

// "Download error: expected {listed_size} bytes, got {received}", of kind body_cut_off.
[[nodiscard]] Failure size_mismatch(std::uint64_t listed_size, std::uint64_t received);

// One answer to a download request (ApiClient::download_version): hands a
// successful answer's body to the sink as it arrives, or keeps the body of an
// error answer for its message. When the request asked for the content from
// `range_from` on (of the content `if_range` names, when given), only a 206
// that continues exactly there, of that content, or a 200 with the whole
// content is taken; any other answer is left for a request of the whole
// content (restart()). With a listed size, content beyond it is never handed
// over: the chunk that would cross it ends the exchange. One object per
// exchange; used on the thread of the exchange only.
class DownloadHandler final : public ResponseHandler {
  public:
    // `listed_size` 0: not known, nothing checked.
    DownloadHandler(DownloadSink& sink, const HttpRequest& request, std::uint64_t listed_size)
        : sink_(sink),
          range_from_(request.range_from),
          if_range_(request.if_range),
          listed_size_(listed_size) {}

    bool on_response_start(const ResponseHead& head) override;
    bool on_body_chunk(std::string_view chunk) override;

    [[nodiscard]] int status() const { return status_; }
    // Whether the sink was opened (the answer was a success it took).
    [[nodiscard]] bool opened() const { return opened_; }
    // Whether the answer is to be dropped for a request of the whole content.
    [[nodiscard]] bool restart() const { return restart_; }
    // The sink's failure, or the listed size's ("Download error: expected ...").
    [[nodiscard]] std::optional<Failure>& failure() { return failure_; }
    // The content's bytes so far, a continued part included.
    [[nodiscard]] std::uint64_t bytes() const { return bytes_; }

    // The failure of an answer outside 200-299 (refusal_failure of its
    // status): its JSON "error" string, or "HTTP {status} {reason}" when the
    // body did not arrive whole (`body_complete` false) or holds no such string.
    [[nodiscard]] Failure error_answer(bool body_complete) const;

  private:
    DownloadSink& sink_;
    const std::optional<std::uint64_t> range_from_;
    const std::optional<std::string> if_range_;
    const std::uint64_t listed_size_;  // 0: not known
    int status_ = 0;
    bool opened_ = false;
    bool restart_ = false;
    std::optional<Failure> failure_;
    std::uint64_t bytes_ = 0;
    std::string error_body_;
    bool error_body_complete_ = true;
};

}  // namespace zv
