#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace zv {

// Where the body of a successful download goes. ApiClient::download_version
// calls open() once the answer is known to be a success (never for a refusal,
// so nothing is created for one), then write() with each chunk of the body in
// order, on the thread that called download_version. A failure text from
// either ends the download with that text (nothing more is read). What happens
// to what was written once the body is complete or has failed is the owner's
// business: the client knows the network, not the disk.
//
// (A pass that hashes the body as it streams is a sink that hashes each chunk
// and hands it on.)
class DownloadSink {
  public:
    virtual ~DownloadSink() = default;
    [[nodiscard]] virtual std::expected<void, std::string> open() = 0;
    [[nodiscard]] virtual std::expected<void, std::string> write(std::string_view chunk) = 0;
};

}  // namespace zv
