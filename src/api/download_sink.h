#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zv {

// The failure of a download whose body never reached an opened sink: the
// client's when the answer ended before open(), a sink's when it is written
// to or finished without having been opened.
inline constexpr std::string_view body_not_taken_text =
    "Download error: request or response body error";

// Where the body of a successful download goes. ApiClient::download_version
// calls open() once the answer is known to be a success (never for a refusal,
// so nothing is created for one), then write() with each chunk of the body in
// order, on the thread that called download_version. A failure text from
// either ends the download with that text (nothing more is read). What happens
// to what was written once the body is complete or has failed is the owner's
// business: the client knows the network, not the disk.
//
// A sink may already hold the beginning of the content (a download that broke
// off earlier): held_bytes() says how much, and the client then asks the
// server for the rest only. open(offset) tells where the body starts in the
// content: at held_bytes() when the server sends only the rest, so the body
// continues what the sink holds; at 0 when it sends the whole content, which
// then replaces what the sink held.
class DownloadSink {
  public:
    virtual ~DownloadSink() = default;
    [[nodiscard]] virtual std::uint64_t held_bytes() const { return 0; }
    [[nodiscard]] virtual std::expected<void, std::string> open(std::uint64_t offset) = 0;
    [[nodiscard]] virtual std::expected<void, std::string> write(std::string_view chunk) = 0;
};

}  // namespace zv
