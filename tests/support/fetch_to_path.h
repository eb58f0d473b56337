#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "api/api_client.h"
#include "sync/version_fetch.h"

namespace zv::testing {

// fetch_version of `version_id` to a path the test chose (the destination's
// folder opened by its path, the temporary file beside the destination),
// unchecked; `file_size` as a listing gives it (0: not known). For the test
// programs that link the sync engine.
[[nodiscard]] inline std::expected<FetchedFile, Failure> fetch_to_path(
    ApiClient& client, std::uint64_t version_id, const std::filesystem::path& destination,
    std::uint64_t file_size = 0) {
    return fetch_version(client,
                         VersionFetch{
                             .version_id = version_id,
                             .file_size = file_size,
                             .file_hash = {},
                             .destination = destination.string(),
                             .folder = {},
                             .staging = {},
                             .verify = false,
                             .limiter = nullptr,
                             .blocks = nullptr,
                         },
                         {});
}

}  // namespace zv::testing
