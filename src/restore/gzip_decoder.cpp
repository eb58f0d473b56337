/*
 * Decodes gzip data piece by piece through zlib, keeping its place between calls in one z_stream
 * and a few flags. A gzip file may hold several members one after another, so the end of one does
 * not end the stream: the next call either starts another member, ignores what follows, or reports
 * the end. A caller goes on calling decode with the bytes not yet consumed until the status is no
 * longer going.
 */
#include <zlib.h>

#include <limits>

#include "restore/stream_decoders.h"

namespace zv::stream_decoders {
namespace {

// zlib counts in 32 bits; a step never offers it more than that.
constexpr std::size_t step_bytes = std::numeric_limits<uInt>::max();

class GzipDecoder final : public StreamDecoder {
  public:
    GzipDecoder() { ready_ = inflateInit2(&stream_, gzip_only) == Z_OK; }
    ~GzipDecoder() override {
        if (ready_) {
            inflateEnd(&stream_);
        }
    }
    // zlib's inner state points back to the z_stream it was set up with, so the object must stay
    // where it was built.
    GzipDecoder(const GzipDecoder&) = delete;
    GzipDecoder& operator=(const GzipDecoder&) = delete;
    GzipDecoder(GzipDecoder&&) = delete;
    GzipDecoder& operator=(GzipDecoder&&) = delete;

    DecodeStep decode(std::span<const char> input, bool last_input,
                      std::span<char> output) override {
        if (!ready_) {
            return {0, 0, DecodeStatus::out_of_memory};
        }
        if (trailing_) {
            return {input.size(), 0, DecodeStatus::ended};
        }
        // With no byte to look at, only last_input can tell the end of the file from a pause
        // between two blocks.
        if (between_members_) {
            if (input.empty()) {
                return {0, 0, last_input ? DecodeStatus::ended : DecodeStatus::going};
            }
            if (static_cast<unsigned char>(input[0]) != 0x1f) {
                trailing_ = true;  // gzip itself ignores such bytes, with a warning
                return {input.size(), 0, DecodeStatus::ended};
            }
            // Makes the same stream ready for the next member's header without allocating again.
            inflateReset(&stream_);
            between_members_ = false;
        }
        const std::size_t offered = std::min(input.size(), step_bytes);
        // zlib does not write through next_in; its type only lacks the const.
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        stream_.avail_in = static_cast<uInt>(offered);
        stream_.next_out = reinterpret_cast<Bytef*>(output.data());
        stream_.avail_out = static_cast<uInt>(std::min(output.size(), step_bytes));
        const uInt out_before = stream_.avail_out;
        const int result = inflate(&stream_, Z_NO_FLUSH);
        // zlib counts down what is left: 1000 bytes offered with 200 remaining gives 800 consumed.
        DecodeStep step{offered - stream_.avail_in, out_before - stream_.avail_out,
                        DecodeStatus::going};
        switch (result) {
            case Z_STREAM_END:
                between_members_ = true;  // checked: its CRC and length matched
                // Bytes left over, or input still to come, may be another member, so the status
                // stays going and the next call decides.
                if (last_input && step.consumed == input.size()) {
                    step.status = DecodeStatus::ended;
                }
                break;
            case Z_OK:
                break;
            case Z_BUF_ERROR:
                // zlib could make no progress. Before the last input this just means that more
                // bytes are needed; after it, the member was cut off.
                if (last_input && step.consumed == 0 && step.produced == 0) {
                    step.status = DecodeStatus::truncated;
                }
                break;
            case Z_MEM_ERROR:
                step.status = DecodeStatus::out_of_memory;
                break;
            default:  // Z_DATA_ERROR, Z_NEED_DICT, Z_STREAM_ERROR
                step.status = DecodeStatus::corrupt;
                break;
        }
        return step;
    }

    std::string_view name() const override { return "gzip"; }

  private:
    // 15-bit window, gzip wrapper only: a zlib or raw deflate stream is not gzip.
    static constexpr int gzip_only = 15 + 16;

    z_stream stream_{};
    bool ready_ = false;
    bool between_members_ = false;
    bool trailing_ = false;
};

}  // namespace

std::unique_ptr<StreamDecoder> gzip() {
    return std::make_unique<GzipDecoder>();
}

}  // namespace zv::stream_decoders
