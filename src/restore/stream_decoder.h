#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

namespace zv {

// How a compressed stream's decoding stands after a step.
enum class DecodeStatus {
    going,          // more may come: give more input, or more room for output
    ended,          // the stream (and any further member of it) ended properly
    corrupt,        // bytes the format cannot decode, or a check that failed
    truncated,      // the input ended before the stream did
    out_of_memory,  // decoding would need more memory than the limit allows
};

struct DecodeStep {
    std::size_t consumed = 0;  // input bytes used, from the front of the input
    std::size_t produced = 0;  // output bytes written, from the front of the output
    DecodeStatus status = DecodeStatus::going;
};

// One compressed stream decoded by its format's own library, which checks
// what the format carries (CRCs, sizes, the end marker) and says when the
// input ends early: libarchive's own filters read a cut stream as a short
// one and skip gzip's checksum, so a check cannot rely on them. Members or
// frames that follow one another are one stream (as the tools write them);
// bytes after the last gzip or bzip2 member that start no new member are
// ignored, as the tools ignore them.
//
// Use: call decode() with the input not yet consumed and `last_input` true
// once no input follows it, until the status is not going. A step that
// consumes and produces nothing while input remains to be given asks for
// more input. Not thread-safe; one per stream.
class StreamDecoder {
  public:
    virtual ~StreamDecoder() = default;
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;
    StreamDecoder(StreamDecoder&&) = delete;
    StreamDecoder& operator=(StreamDecoder&&) = delete;

    [[nodiscard]] virtual DecodeStep decode(std::span<const char> input, bool last_input,
                                            std::span<char> output) = 0;
    // "gzip", "bzip2", "xz", "zstd": what the reasons call the stream.
    [[nodiscard]] virtual std::string_view name() const = 0;

  protected:
    StreamDecoder() = default;
};

// The decoder for a stream whose first bytes are `magic` (at least 6 bytes of
// the file, fewer only when the file is shorter), or null when it is none of
// gzip, bzip2, xz or zstd. A decoder never takes more than about 256 MiB
// (xz's and zstd's largest windows past that are out_of_memory).
[[nodiscard]] std::unique_ptr<StreamDecoder> decoder_for(std::string_view magic);

}  // namespace zv
