#include "restore/container_check.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "restore/dump_completion.h"
#include "restore/stream_decoder.h"
#include "sync/format_size.h"

namespace zv {
namespace {

// Large reads keep the disk streaming and the decoders fed.
constexpr std::size_t read_block_bytes = std::size_t{256} * 1024;

// The bytes libarchive reads: the file itself, read at positions so that the
// formats that seek (zip's directory, 7z's header at the end) can; or, for a
// stream one of our decoders knows, what the decoder makes of the file.
class Source {
  public:
    Source(const ReadableFile& file, std::unique_ptr<StreamDecoder> decoder, std::stop_token stop)
        : file_(file), decoder_(std::move(decoder)), stop_(std::move(stop)) {
        if (decoder_) {
            decoded_.resize(read_block_bytes);
        }
    }

    [[nodiscard]] const ReadableFile& file() const { return file_; }
    [[nodiscard]] const StreamDecoder* decoder() const { return decoder_.get(); }
    // True once the bytes libarchive reads have no more to give.
    [[nodiscard]] bool reached_end() const { return reached_end_; }
    // How the decoder's stream failed, when it did.
    [[nodiscard]] std::optional<DecodeStatus> decoder_failure() const { return decoder_failure_; }

    la_ssize_t next(archive* reader, const void** out) {
        return decoder_ ? next_decoded(reader, out) : next_from_file(reader, out);
    }

    la_int64_t seek(la_int64_t offset, int whence) {
        const auto size = static_cast<la_int64_t>(file_.size());
        la_int64_t base = 0;
        if (whence == SEEK_CUR) {
            base = static_cast<la_int64_t>(position_);
        } else if (whence == SEEK_END) {
            base = size;
        }
        const la_int64_t target = std::clamp<la_int64_t>(base + offset, 0, size);
        position_ = static_cast<std::uint64_t>(target);
        return target;
    }

    la_int64_t skip(la_int64_t request) {
        const auto left = static_cast<la_int64_t>(file_.size() - position_);
        const la_int64_t skipped = std::clamp<la_int64_t>(request, 0, left);
        position_ += static_cast<std::uint64_t>(skipped);
        return skipped;
    }

  private:
    // Reads the next block of the file into block_; false on a failed read.
    bool read_file_block(archive* reader, std::size_t& got) {
        if (stop_.stop_requested()) {
            archive_set_error(reader, ECANCELED, "the check was stopped");
            return false;
        }
        const auto read = file_.read_at(position_, block_);
        if (!read) {
            archive_set_error(reader, read.error().value(), "%s", read.error().message().c_str());
            return false;
        }
        got = *read;
        position_ += got;
        file_ended_ = got == 0 || position_ >= file_.size();
        return true;
    }

    la_ssize_t next_from_file(archive* reader, const void** out) {
        std::size_t got = 0;
        if (!read_file_block(reader, got)) {
            return -1;
        }
        // Only a read past the end: a format that reads its directory from
        // the last bytes (zip) reaches them without running short.
        reached_end_ = reached_end_ || got == 0;
        *out = block_.data();
        return static_cast<la_ssize_t>(got);
    }

    la_ssize_t next_decoded(archive* reader, const void** out) {
        for (;;) {
            if (input_.empty() && !file_ended_) {
                std::size_t got = 0;
                if (!read_file_block(reader, got)) {
                    return -1;
                }
                input_ = std::span<const char>(block_.data(), got);
            }
            const DecodeStep step = decoder_->decode(input_, file_ended_, decoded_);
            input_ = input_.subspan(step.consumed);
            const bool stuck = step.consumed == 0 && step.produced == 0 && file_ended_ &&
                               step.status == DecodeStatus::going;
            if (stuck ||
                (step.status != DecodeStatus::going && step.status != DecodeStatus::ended)) {
                decoder_failure_ = stuck ? DecodeStatus::truncated : step.status;
                archive_set_error(reader, EIO, "the compressed stream fails");
                return -1;
            }
            if (step.produced > 0) {
                *out = decoded_.data();
                return static_cast<la_ssize_t>(step.produced);
            }
            if (step.status == DecodeStatus::ended) {
                reached_end_ = true;
                *out = decoded_.data();
                return 0;
            }
        }
    }

    const ReadableFile& file_;
    const std::unique_ptr<StreamDecoder> decoder_;
    const std::stop_token stop_;
    std::vector<char> block_ = std::vector<char>(read_block_bytes);
    std::vector<char> decoded_;
    std::span<const char> input_;  // of block_, not yet decoded
    std::uint64_t position_ = 0;
    bool file_ended_ = false;
    bool reached_end_ = false;
    std::optional<DecodeStatus> decoder_failure_;
};

la_ssize_t read_block(archive* reader, void* opaque, const void** out) {
    return static_cast<Source*>(opaque)->next(reader, out);
}

la_int64_t seek_to(archive* /*reader*/, void* opaque, la_int64_t offset, int whence) {
    return static_cast<Source*>(opaque)->seek(offset, whence);
}

la_int64_t skip_ahead(archive* /*reader*/, void* opaque, la_int64_t request) {
    return static_cast<Source*>(opaque)->skip(request);
}

struct ArchiveFree {
    void operator()(archive* reader) const { archive_read_free(reader); }
};

// The short names the reasons use; libarchive's own are long ("POSIX pax
// interchange format", "ZIP 2.0 (deflation)").
std::string format_name(int code, const char* long_name) {
    switch (code & ARCHIVE_FORMAT_BASE_MASK) {
        case ARCHIVE_FORMAT_TAR:
            return "tar";
        case ARCHIVE_FORMAT_ZIP:
            return "zip";
        case ARCHIVE_FORMAT_7ZIP:
            return "7z";
        case ARCHIVE_FORMAT_CPIO:
            return "cpio";
        case ARCHIVE_FORMAT_AR:
            return "ar";
        case ARCHIVE_FORMAT_ISO9660:
            return "ISO 9660";
        case ARCHIVE_FORMAT_RAR:
        case ARCHIVE_FORMAT_RAR_V5:
            return "rar";
        case ARCHIVE_FORMAT_CAB:
            return "cab";
        case ARCHIVE_FORMAT_XAR:
            return "xar";
        case ARCHIVE_FORMAT_LHA:
            return "lha";
        default:
            break;
    }
    return long_name != nullptr ? long_name : "unknown";
}

// Head and tail of the bytes read, for the completion line of a dump.
class DumpWindow {
  public:
    void add(std::string_view bytes) {
        if (head_.size() < dump_head_bytes) {
            const std::size_t take = std::min(bytes.size(), dump_head_bytes - head_.size());
            head_.append(bytes.substr(0, take));
            if (head_.size() == dump_head_bytes) {
                kind_ = dump_kind_of(head_);
                decided_ = true;
            }
        }
        if (decided_ && !kind_) {
            return;  // not a dump: the tail is never needed
        }
        if (bytes.size() >= dump_tail_bytes) {
            tail_.assign(bytes.substr(bytes.size() - dump_tail_bytes));
        } else {
            tail_.append(bytes);
            if (tail_.size() > 2 * dump_tail_bytes) {
                tail_.erase(0, tail_.size() - dump_tail_bytes);
            }
        }
    }
    // The dump's kind and whether its end holds the line, once every byte is in.
    [[nodiscard]] std::optional<DumpKind> kind() {
        if (!decided_) {
            kind_ = dump_kind_of(head_);
            decided_ = true;
        }
        return kind_;
    }
    [[nodiscard]] bool complete() {
        const auto found = kind();
        const std::string_view tail =
            std::string_view(tail_).substr(tail_.size() - std::min(tail_.size(), dump_tail_bytes));
        return found && dump_is_complete(*found, tail);
    }

  private:
    std::string head_;
    std::string tail_;
    std::optional<DumpKind> kind_;
    bool decided_ = false;
};

// A plain file: only a dump's completion line can be checked, so only its
// first and last bytes are read.
RestorableVerdict check_plain(const ReadableFile& file) {
    if (file.size() == 0) {
        return not_checked_verdict("empty file");
    }
    std::string head(std::min<std::uint64_t>(file.size(), dump_head_bytes), '\0');
    const auto head_read = file.read_at(0, head);
    if (!head_read) {
        return damaged_verdict("file cannot be read");
    }
    head.resize(*head_read);
    const auto kind = dump_kind_of(head);
    if (!kind) {
        return not_checked_verdict("unknown format");
    }
    const std::uint64_t tail_size = std::min<std::uint64_t>(file.size(), dump_tail_bytes);
    std::string tail(tail_size, '\0');
    const auto tail_read = file.read_at(file.size() - tail_size, tail);
    if (!tail_read) {
        return damaged_verdict("file cannot be read");
    }
    tail.resize(*tail_read);
    return dump_is_complete(*kind, tail) ? intact_verdict()
                                         : damaged_verdict(incomplete_dump_reason(*kind));
}

class ContainerReader {
  public:
    ContainerReader(const ReadableFile& file, std::unique_ptr<StreamDecoder> decoder,
                    const UnpackLimits& limits, const std::stop_token& stop)
        : source_(file, std::move(decoder), stop),
          cap_(limits.cap_for(file.size())),
          reader_(archive_read_new()) {}

    RestorableVerdict check() {
        if (!reader_) {
            return not_checked_verdict("out of memory");
        }
        archive* a = reader_.get();
        archive_read_support_filter_all(a);
        // The archive formats backups come in. Not mtree or warc: both are
        // text, and would take any text file for an archive of their own.
        archive_read_support_format_7zip(a);
        archive_read_support_format_ar(a);
        archive_read_support_format_cab(a);
        archive_read_support_format_cpio(a);
        archive_read_support_format_empty(a);
        archive_read_support_format_iso9660(a);
        archive_read_support_format_lha(a);
        archive_read_support_format_rar(a);
        archive_read_support_format_rar5(a);
        archive_read_support_format_tar(a);
        archive_read_support_format_xar(a);
        archive_read_support_format_zip(a);
        archive_read_support_format_raw(a);
        archive_read_set_callback_data(a, &source_);
        archive_read_set_read_callback(a, read_block);
        if (source_.decoder() == nullptr) {
            archive_read_set_seek_callback(a, seek_to);
            archive_read_set_skip_callback(a, skip_ahead);
        }
        if (archive_read_open1(a) != ARCHIVE_OK) {
            return failed_before_any_entry();
        }
        archive_entry* entry = nullptr;
        int result = archive_read_next_header(a, &entry);
        if (result == ARCHIVE_FATAL || result == ARCHIVE_FAILED) {
            return failed_before_any_entry();
        }
        const int format = archive_format(a) & ARCHIVE_FORMAT_BASE_MASK;
        if (result == ARCHIVE_EOF || format == ARCHIVE_FORMAT_EMPTY) {
            if (!compressed()) {
                return not_checked_verdict("empty file");
            }
            what_ = filter_name() + " stream";
            return finish_stream().value_or(intact_verdict());
        }
        raw_ = format == ARCHIVE_FORMAT_RAW;
        if (raw_ && !compressed()) {
            return check_plain(source_.file());
        }
        format_ = format_name(archive_format(a), archive_format_name(a));
        what_ = raw_ ? filter_name() + " stream"
                     : (compressed() ? filter_name() + "-compressed " : "") + format_ + " archive";
        for (;;) {
            if (archive_entry_is_encrypted(entry) != 0) {
                return encrypted();
            }
            if (auto verdict = read_entry(); verdict) {
                return *verdict;
            }
            result = archive_read_next_header(a, &entry);
            if (result == ARCHIVE_EOF) {
                break;
            }
            // A warning on a header (a name the locale cannot show, say)
            // leaves the entry readable; anything worse ends the check.
            if (result < ARCHIVE_WARN) {
                return broken();
            }
        }
        if (auto verdict = finish_stream(); verdict) {
            return *verdict;
        }
        if (const auto kind = dump_.kind(); raw_ && kind && !dump_.complete()) {
            return damaged_verdict(incomplete_dump_reason(*kind));
        }
        return intact_verdict();
    }

  private:
    [[nodiscard]] bool compressed() const {
        // The last filter is the pseudo-filter over the callbacks.
        return source_.decoder() != nullptr || archive_filter_count(reader_.get()) > 1;
    }
    [[nodiscard]] std::string filter_name() const {
        if (source_.decoder() != nullptr) {
            return std::string(source_.decoder()->name());
        }
        const char* name = archive_filter_name(reader_.get(), 0);
        return name != nullptr ? name : "compressed";
    }

    RestorableVerdict failed_before_any_entry() {
        if (!compressed()) {
            return check_plain(source_.file());
        }
        what_ = filter_name() + " stream";
        return broken();
    }

    // An archive ends at its own end marker (tar's zero blocks, say), where
    // libarchive stops reading: the stream around it is decoded to its end
    // as well, so that its checks (gzip's CRC in its last bytes) are made and
    // nothing after the marker goes unread. A verdict when that fails.
    std::optional<RestorableVerdict> finish_stream() {
        if (source_.decoder() == nullptr || source_.reached_end()) {
            return std::nullopt;
        }
        for (;;) {
            const void* block = nullptr;
            const la_ssize_t got = source_.next(reader_.get(), &block);
            if (got < 0) {
                return broken();
            }
            if (got == 0) {
                return std::nullopt;
            }
            if (auto over = count_unpacked(static_cast<std::size_t>(got)); over) {
                return over;
            }
        }
    }

    // Counts `size` more unpacked bytes; a verdict once they pass the cap.
    std::optional<RestorableVerdict> count_unpacked(std::size_t size) {
        unpacked_ += size;
        if (unpacked_ > cap_) {
            return not_checked_verdict(what_ + " unpacks to more than " +
                                       format_size(static_cast<std::int64_t>(cap_)));
        }
        return std::nullopt;
    }

    // The entry's data read through; a verdict when it ends the check.
    std::optional<RestorableVerdict> read_entry() {
        archive* a = reader_.get();
        for (;;) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            const int result = archive_read_data_block(a, &block, &size, &offset);
            if (result == ARCHIVE_EOF) {
                return std::nullopt;
            }
            // A warning here is a failed check (zip's CRC, say): the bytes
            // read are not the bytes that were packed.
            if (result != ARCHIVE_OK) {
                if (archive_read_has_encrypted_entries(a) > 0) {
                    return encrypted();
                }
                return broken();
            }
            if (auto over = count_unpacked(size); over) {
                return over;
            }
            if (raw_) {
                dump_.add(std::string_view(static_cast<const char*>(block), size));
            }
        }
    }

    RestorableVerdict encrypted() const {
        return not_checked_verdict("encrypted " + format_ + " archive");
    }

    RestorableVerdict broken() {
        // The stream under the archive failed first: it names the fault.
        if (const auto failure = source_.decoder_failure()) {
            const std::string stream = filter_name() + " stream";
            switch (*failure) {
                case DecodeStatus::truncated:
                    return damaged_verdict(stream + " ends early");
                case DecodeStatus::out_of_memory:
                    return not_checked_verdict(stream + " needs more memory than the check allows");
                default:
                    return damaged_verdict(stream + " is corrupt");
            }
        }
        if (archive_errno(reader_.get()) == ENOMEM) {
            return not_checked_verdict(what_ + " needs more memory than the check allows");
        }
        return damaged_verdict(what_ + (source_.reached_end() ? " ends early" : " is corrupt"));
    }

    Source source_;
    std::uint64_t cap_;
    std::unique_ptr<archive, ArchiveFree> reader_;
    std::string format_;  // "tar", "zip", ...
    std::string what_;    // what the reasons name: "gzip stream", "zip archive", ...
    bool raw_ = false;
    std::uint64_t unpacked_ = 0;
    DumpWindow dump_;
};

}  // namespace

std::uint64_t UnpackLimits::cap_for(std::uint64_t size) const {
    const std::uint64_t relative = size > most_bytes / std::max<std::uint64_t>(bytes_per_byte, 1)
                                       ? most_bytes
                                       : size * bytes_per_byte;
    return std::min(std::max(relative, least_bytes), most_bytes);
}

RestorableVerdict check_container(const ReadableFile& file, const UnpackLimits& limits,
                                  const std::stop_token& stop) {
    std::array<char, 8> magic{};
    const auto got = file.read_at(0, magic);
    ContainerReader reader(file,
                           decoder_for(std::string_view(magic.data(), got ? *got : std::size_t{0})),
                           limits, stop);
    return reader.check();
}

}  // namespace zv
