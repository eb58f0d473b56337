#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "api/api_client.h"
#include "platform/env.h"
#include "sync/direct_blocks.h"
#include "sync/download_file.h"
#include "sync/rate_limiter.h"

namespace zv {

// A download that breaks off after at least this many bytes keeps its
// temporary file for the next attempt to continue; a shorter one is not worth
// it. The next attempt continues only a kept part at least this long.
inline constexpr std::uint64_t min_kept_bytes = 8ULL * 1024ULL * 1024ULL;

// Opens the folder a download goes into: made when `create`; nullptr when it
// is missing and not made. Failures are "Cannot create dir: ..." ones, of
// kind cannot_create (or disk_full, no_access: cannot_create_dir).
using DestinationFolderOpener =
    std::function<std::expected<std::shared_ptr<const Folder>, Failure>(bool create)>;

// Opens the staging folder for downloads into `destination_folder`: made when
// `create`; nullptr when it is missing and not made. Failure texts are
// "Cannot create dir: ..." ones, of the same kinds.
using StagingOpener = std::function<std::expected<std::shared_ptr<const Folder>, Failure>(
    const std::shared_ptr<const Folder>& destination_folder, bool create)>;

// One version to fetch, as listed.
struct VersionFetch {
    std::uint64_t version_id = 0;
    std::uint64_t file_size = 0;  // as listed
    std::string file_hash;        // as listed
    std::string destination;      // the path; its last component is the final name
    // How to reach the destination's folder; when empty, by the destination's
    // path (following links, as for a path the caller chose).
    DestinationFolderOpener folder;
    // How to reach the staging folder for the destination's folder
    // (StagingFolders::for_folder); when empty, the destination's folder
    // itself (as DownloadFile's by-path form: for a path the caller chose).
    StagingOpener staging;
    // Check the content against file_hash when that is a SHA-256
    // (ExpectedChecksum); the setting verify_downloads.
    bool verify = true;
    // The run's download speed limit, shared with its other downloads; null: none.
    RateLimiter* limiter = nullptr;
    // The run's blocks for writing past the page cache, shared with its other
    // downloads; null: the download makes its own.
    std::shared_ptr<DirectBlocks> blocks;
    // Where the destination's folder is opened by its path when `folder` is
    // empty. Never null; outlives the fetch.
    const Env* system = &system_env();
};

// A version whose whole content is in its temporary file (checked, when it
// could be), not yet flushed nor given its final name.
struct FetchedFile {
    DownloadFile file;
    std::uint64_t bytes = 0;  // the content's length, a continued part included
};

// Told of the bytes that join the file as they do: each received chunk, and
// the kept part once the server agreed to continue it.
using FetchProgress = std::function<void(std::uint64_t bytes)>;

// Downloads one version into its temporary file (DownloadFile) in the
// staging folder, hashing it with SHA-256 in the same pass when it is to be
// checked, and compares the digest before the file may take its final name.
//
// Continuing a download that broke off. A download that breaks off (the
// connection drops or stalls) after at least min_kept_bytes keeps its
// temporary file: it is flushed and marked (DownloadFile::keep) with the
// listed file_size and file_hash; the validator of the answer it came from
// (its ETag, else its Last-Modified) was recorded on it when the body started.
// The next fetch of the version to the same destination continues the kept
// file from the length it can trust, if that is at least min_kept_bytes:
//   - when the content is to be checked, the whole kept length: whatever a
//     killed process or a power loss left in it, the SHA-256 of the whole file
//     (the kept part is read back and hashed first) finds a wrong byte, and the
//     version then fails as any mismatch does;
//   - otherwise only the length its mark vouches for, which was on the disk
//     before the mark was made, and only when it has a validator: a file
//     without a mark (its process was killed, or the file system keeps no
//     marks) or without a validator (the server sent none) starts over, since
//     nothing could tell its bytes from another content's;
//   - never when the mark was made for another file_size or file_hash (the
//     server's file changed).
// The rest is asked for with a range request that carries the validator
// ("If-Range", ApiClient::download_version): an answer that does not continue
// exactly the kept part of the same content starts the file over.
//
// Failure texts, in the order they are decided:
//   the destination folder opener's and the staging opener's ("Cannot create dir: ...");
//   DownloadFile::open_kept's ("Cannot create file: another download of this
//     version is writing to this folder", ...);
//   ApiClient::download_version's, with DownloadFile's for the file (the
//     listed file_size is the size it checks: a body of another length fails
//     and its temporary file is never published);
//   "Checksum error: cannot compute SHA-256";
//   "Checksum mismatch: expected {expected}, got {actual}" (ExpectedChecksum).
// Kinds: the openers', DownloadFile's and download_version's as they give
// them; checksum for a mismatch; other when the digest cannot be computed.
// On every failure the temporary file is removed, except for a break after
// min_kept_bytes, and except that a kept file the answer never reached (a
// refusal, no answer) stays as it was. A file already at the destination is
// never touched. Blocking; thread-safe for different versions (`client` is).
[[nodiscard]] std::expected<FetchedFile, Failure> fetch_version(ApiClient& client,
                                                                const VersionFetch& version,
                                                                const FetchProgress& progress);

}  // namespace zv
