/*
 * Streams one version's body from the server into a temporary file and gives it its final name
 * after both the transfer and the flush have succeeded. The client drives the sink: open creates
 * the DownloadFile and write appends to it. The function then takes the file back from the sink to
 * flush and publish it, and an early return destroys the sink together with the unpublished file.
 */
#include "sync/download_to_path.h"

#include <optional>
#include <utility>

#include "api/download_sink.h"
#include "sync/download_file.h"

namespace zv {

namespace {

// A sink that writes into a DownloadFile made when the body starts.
class FileSink final : public DownloadSink {
  public:
    FileSink(const std::string& destination, std::uint64_t version_id)
        : destination_(destination), version_id_(version_id) {}

    std::expected<void, std::string> open(const BodyStart& /*start*/) override {
        // Holds nothing, so the body is always the whole content.
        auto file = DownloadFile::create(destination_, version_id_);
        if (!file) {
            return std::unexpected(std::move(file.error()));
        }
        file_.emplace(std::move(*file));
        return {};
    }
    std::expected<void, std::string> write(std::string_view chunk) override {
        if (!file_) {
            return std::unexpected(std::string{body_not_taken_text});
        }
        return file_->write(chunk);
    }
    [[nodiscard]] std::optional<DownloadFile>& file() { return file_; }

  private:
    // A reference, not a copy: the destination string must outlive the sink.
    const std::string& destination_;
    std::uint64_t version_id_;
    std::optional<DownloadFile> file_;
};

}  // namespace

std::expected<std::uint64_t, std::string> download_to_path(ApiClient& client,
                                                           std::uint64_t version_id,
                                                           const std::string& destination_path) {
    FileSink sink{destination_path, version_id};
    auto written = client.download_version(version_id, sink);
    if (!written) {
        return written;
    }
    std::optional<DownloadFile>& file = sink.file();
    // Guards the dereferences below, since the optional stays empty when open was not called.
    if (!file) {
        return std::unexpected(std::string{body_not_taken_text});
    }
    // Flushed before publishing, so that the final name does not stand for content still on its
    // way to disk.
    if (auto flushed = file->flush(); !flushed) {
        return std::unexpected(std::move(flushed.error()));
    }
    if (auto published = file->publish(); !published) {
        return std::unexpected(std::move(published.error()));
    }
    return written;
}

}  // namespace zv
