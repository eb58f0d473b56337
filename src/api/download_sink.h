#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/failure.h"

namespace zv {

// The failure of a download whose body never reached an opened sink: the
// client's when the answer ended before open(), a sink's when it is written
// to or finished without having been opened.
inline constexpr std::string_view body_not_taken_text =
    "Download error: request or response body error";

// body_not_taken_text as a failure (body_cut_off).
[[nodiscard]] inline Failure body_not_taken() {
    return Failure{.kind = FailureKind::body_cut_off, .text = std::string{body_not_taken_text}};
}

// A validator is what an answer says identifies its content: its "ETag" when
// that is a strong one (quoted, not "W/"), otherwise its "Last-Modified";
// kept exactly as sent, at most max_validator_bytes of visible ASCII (and
// blanks), so that it can be sent back as a header as it is.
inline constexpr std::size_t max_validator_bytes = 256;

// Where a successful answer's body starts in the content, and the answer's
// validator (nullopt when it sent none that can be used).
struct BodyStart {
    std::uint64_t offset = 0;
    std::optional<std::string> validator;
};

// Where the body of a successful download goes. ApiClient::download_version
// calls open() once the answer is known to be a success (never for a refusal,
// so nothing is created for one), then write() with each chunk of the body in
// order, on the thread that called download_version. A failure from either
// ends the download with that failure, its kind and text as they are (nothing
// more is read). What happens
// to what was written once the body is complete or has failed is the owner's
// business: the client knows the network, not the disk.
//
// A sink may already hold the beginning of the content (a download that broke
// off earlier): held_bytes() says how much, and the client then asks the
// server for the rest only, of the same content when held_validator() names
// it (the validator of the answer the held part came from). open() tells
// where the body starts in the content: at held_bytes() when the server sends
// only the rest of that content, so the body continues what the sink holds;
// at 0 when it sends the whole content, which then replaces what the sink
// held.
class DownloadSink {
  public:
    virtual ~DownloadSink() = default;
    [[nodiscard]] virtual std::uint64_t held_bytes() const { return 0; }
    [[nodiscard]] virtual std::optional<std::string> held_validator() const { return std::nullopt; }
    [[nodiscard]] virtual std::expected<void, Failure> open(const BodyStart& start) = 0;
    [[nodiscard]] virtual std::expected<void, Failure> write(std::string_view chunk) = 0;
};

}  // namespace zv
