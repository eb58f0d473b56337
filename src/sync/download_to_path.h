#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "api/api_client.h"

namespace zv {

// ApiClient::download_version into a DownloadFile for `destination_path` (its
// folder opened by path, following links, and made when missing), committed
// (flushed to disk and renamed over the final name) once the whole body was
// written; on any failure the temporary file is removed and an existing file
// at the destination is left untouched. Gives the content's length.
// Failure texts: download_version's, with DownloadFile's for the file
// ("Cannot create dir: ", "Cannot create file: ", "Write error: "), then
// "Flush error: " + system text, "Write error: " + system text (rename).
// Blocking; thread-safe as `client` is.
[[nodiscard]] std::expected<std::uint64_t, std::string> download_to_path(
    ApiClient& client, std::uint64_t version_id, const std::string& destination_path);

// The same with a client made for this one download.
[[nodiscard]] inline std::expected<std::uint64_t, std::string> download_to_path(
    ApiClient&& client, std::uint64_t version_id, const std::string& destination_path) {
    return download_to_path(client, version_id, destination_path);
}

}  // namespace zv
