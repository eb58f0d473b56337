#include "sync/version_fetch.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "api/download_sink.h"
#include "sync/expected_checksum.h"
#include "sync/sha256.h"
#include "sync/sync_folder.h"

namespace zv {

namespace {

constexpr std::size_t read_back_block = std::size_t{1024} * 1024;

// The version's destination folder opener, or one by its destination's path.
DestinationFolderOpener destination_folder_opener(const VersionFetch& version) {
    if (version.folder) {
        return version.folder;
    }
    const std::string folder = std::filesystem::path(version.destination).parent_path().string();
    return [folder, &system = *version.system](
               bool create) -> std::expected<std::shared_ptr<const Folder>, Failure> {
        auto opened = system.open_folder(folder, create);
        if (!opened) {
            if (!create && opened.error() == std::errc::no_such_file_or_directory) {
                return nullptr;
            }
            return std::unexpected(cannot_create_dir("Cannot create dir: ", opened.error()));
        }
        return std::shared_ptr<const Folder>(std::move(*opened));
    };
}

// The version's staging opener, or the destination's folder itself.
StagingOpener staging_opener(const VersionFetch& version) {
    if (version.staging) {
        return version.staging;
    }
    return [](const std::shared_ptr<const Folder>& destination_folder,
              bool /*create*/) -> std::expected<std::shared_ptr<const Folder>, Failure> {
        return destination_folder;
    };
}

DownloadTarget target_in(std::shared_ptr<const Folder> folder,
                         std::shared_ptr<const Folder> staging, const VersionFetch& version) {
    return DownloadTarget{
        .folder = std::move(folder),
        .staging = std::move(staging),
        .name = std::filesystem::path(version.destination).filename().string(),
        .path = version.destination,
    };
}

// What a kept file's mark says it is the beginning of.
std::string kept_tag(const VersionFetch& version) {
    return std::to_string(version.file_size) + " " + version.file_hash;
}

// The length of `kept` a download may continue (see fetch_version), or 0.
std::uint64_t trusted_length(const DownloadFile& kept, bool checked, const std::string& tag) {
    const std::optional<KeptMark>& mark = kept.kept_mark();
    std::uint64_t trusted = 0;
    if (mark && mark->tag != tag) {
        trusted = 0;
    } else if (checked) {
        trusted = kept.size();
    } else if (mark && mark->bytes <= kept.size() && kept.validator()) {
        trusted = mark->bytes;
    }
    return trusted >= min_kept_bytes ? trusted : 0;
}

// Takes the body into the version's temporary file: the kept one, continued or
// started over, or a new one made once the answer is a success.
class FetchSink final : public DownloadSink {
  public:
    // Hashes what it takes when `hashed`.
    FetchSink(const VersionFetch& version, DestinationFolderOpener folder, StagingOpener staging,
              std::optional<DownloadFile> kept, bool hashed, const FetchProgress& progress)
        : version_(version),
          folder_(std::move(folder)),
          staging_(std::move(staging)),
          file_(std::move(kept)),
          progress_(progress) {
        if (hashed) {
            hash_.emplace();
        }
    }

    // Offers the first `length` bytes of the kept file to the server to
    // continue. The digest must cover the whole file, so they are hashed now,
    // before the rest arrives; a part that cannot be read back is not offered.
    void offer_kept_part(std::uint64_t length) {
        if (!file_) {
            return;  // nothing kept, nothing to offer
        }
        if (hash_) {
            std::vector<char> block(read_back_block);
            for (std::uint64_t offset = 0; offset < length;) {
                const auto want = static_cast<std::size_t>(
                    std::min<std::uint64_t>(block.size(), length - offset));
                const auto read = file_->read_at(offset, std::span<char>(block.data(), want));
                if (!read || *read == 0) {
                    hash_.emplace();
                    return;
                }
                hash_->update(std::string_view(block.data(), *read));
                offset += *read;
            }
        }
        held_ = length;
    }

    std::uint64_t held_bytes() const override { return held_; }

    std::optional<std::string> held_validator() const override {
        return held_ > 0 && file_ ? file_->validator() : std::nullopt;
    }

    std::expected<void, Failure> open(const BodyStart& start) override {
        auto opened = start.offset > 0 ? continue_at(start.offset) : start_over(start.validator);
        if (!opened) {
            failed_itself_ = true;
            return opened;
        }
        if (!file_) {
            failed_itself_ = true;
            return std::unexpected(body_not_taken());
        }
        opened_ = true;
        file_->expect_size(version_.file_size, version_.blocks);
        if (hash_) {
            // Either the kept part's hash (the body continues it) or a fresh
            // one (start_over made it): from here the file hashes each block
            // as it writes it.
            file_->hash_as_written(std::move(*hash_));
            hash_.reset();
        }
        return {};
    }

    std::expected<void, Failure> write(std::string_view chunk) override {
        if (!file_) {
            failed_itself_ = true;
            return std::unexpected(body_not_taken());
        }
        if (auto written = file_->write(chunk); !written) {
            failed_itself_ = true;
            return written;
        }
        if (progress_) {
            progress_(chunk.size());
        }
        return {};
    }

    // Decides what becomes of the temporary file after a failed download.
    void after_failure(const std::string& tag) {
        if (!file_) {
            return;
        }
        if (!opened_) {
            // A kept file the answer never reached stays as it was.
            file_->keep(std::nullopt);
        } else if (!failed_itself_ && file_->size() >= min_kept_bytes) {
            // The connection broke. The file gets a new mark only when all of
            // it is known to be this version's and ours to vouch for.
            file_->keep(content_vouched_ ? std::optional<std::string>(tag) : std::nullopt);
        }
        // Otherwise it is dropped: DownloadFile removes it.
    }

    // The whole body is in: waits until every byte is in the file, then gives
    // the file (none when the body was never taken).
    std::expected<DownloadFile, Failure> finished_file() {
        if (!file_) {
            return std::unexpected(body_not_taken());
        }
        if (auto written = file_->finish_writing(); !written) {
            return std::unexpected(std::move(written.error()));
        }
        return std::move(*file_);
    }

  private:
    std::expected<void, Failure> continue_at(std::uint64_t offset) {
        if (!file_) {
            return std::unexpected(body_not_taken());
        }
        // What lies beyond the trusted length (written after the mark) goes.
        if (auto cut = file_->truncate(offset); !cut) {
            return cut;
        }
        const std::optional<KeptMark>& mark = file_->kept_mark();
        content_vouched_ = mark && mark->bytes == offset;
        if (progress_) {
            progress_(offset);
        }
        return {};
    }

    // Takes the whole content from its start; `validator` is the answer's.
    std::expected<void, Failure> start_over(const std::optional<std::string>& validator) {
        if (hash_ && held_ > 0) {
            hash_.emplace();  // the kept part's hash is no use now
        }
        content_vouched_ = true;
        DownloadFile* file = nullptr;
        if (file_) {
            file = &*file_;
            if (auto cut = file->truncate(0); !cut) {
                return cut;
            }
        } else {
            auto made = create_file();
            if (!made) {
                return std::unexpected(std::move(made.error()));
            }
            file = &file_.emplace(std::move(*made));
        }
        // Before any byte: a part left by a killed process still says which
        // content it is the beginning of.
        file->set_validator(validator);
        return {};
    }

    std::expected<DownloadFile, Failure> create_file() {
        auto folder = folder_(true);
        if (!folder) {
            return std::unexpected(std::move(folder.error()));
        }
        auto staging = staging_(*folder, true);
        if (!staging) {
            return std::unexpected(std::move(staging.error()));
        }
        return DownloadFile::create(target_in(std::move(*folder), std::move(*staging), version_),
                                    version_.version_id);
    }

    const VersionFetch& version_;
    const DestinationFolderOpener folder_;
    const StagingOpener staging_;
    std::optional<DownloadFile> file_;
    std::uint64_t held_ = 0;
    // Until the body opens the file: the hash of the kept part offered, or
    // none when the content is not checked. The file keeps it from then on.
    std::optional<Sha256> hash_;
    const FetchProgress& progress_;
    bool opened_ = false;
    bool failed_itself_ = false;
    bool content_vouched_ = false;
};

}  // namespace

std::expected<FetchedFile, Failure> fetch_version(ApiClient& client, const VersionFetch& version,
                                                  const FetchProgress& progress) {
    const std::optional<ExpectedChecksum> checksum =
        version.verify ? ExpectedChecksum::from_file_hash(version.file_hash) : std::nullopt;
    const std::string tag = kept_tag(version);

    DestinationFolderOpener folder = destination_folder_opener(version);
    StagingOpener staging = staging_opener(version);
    // A kept file is looked for only where the destination's folder exists;
    // folders are made once the answer is a success, so a refusal leaves
    // nothing behind.
    auto existing = folder(false);
    if (!existing) {
        return std::unexpected(std::move(existing.error()));
    }
    std::optional<DownloadFile> kept;
    if (*existing) {
        auto existing_staging = staging(*existing, false);
        if (!existing_staging) {
            return std::unexpected(std::move(existing_staging.error()));
        }
        if (*existing_staging) {
            auto opened = DownloadFile::open_kept(
                target_in(std::move(*existing), std::move(*existing_staging), version),
                version.version_id);
            if (!opened) {
                return std::unexpected(std::move(opened.error()));
            }
            kept = std::move(*opened);
        }
    }
    const std::uint64_t trusted = kept ? trusted_length(*kept, checksum.has_value(), tag) : 0;
    FetchSink sink{version,         std::move(folder),    std::move(staging),
                   std::move(kept), checksum.has_value(), progress};
    if (trusted > 0) {
        sink.offer_kept_part(trusted);
    }
    ThrottledSink throttled{sink, version.limiter};
    const auto bytes = client.download_version(version.version_id, throttled, version.file_size);
    if (!bytes) {
        sink.after_failure(tag);
        return std::unexpected(bytes.error());
    }
    // The group this file joins flushes whole file systems: every byte must be
    // in the file by then.
    auto file = sink.finished_file();
    if (!file) {
        return std::unexpected(std::move(file.error()));
    }
    if (checksum) {
        const auto actual = file->hex_digest();
        if (!actual) {
            return std::unexpected(actual.error());
        }
        if (!checksum->matches(*actual)) {
            return std::unexpected(
                Failure{.kind = FailureKind::checksum, .text = checksum->mismatch_text(*actual)});
        }
    }
    return FetchedFile{std::move(*file), *bytes};
}

}  // namespace zv
