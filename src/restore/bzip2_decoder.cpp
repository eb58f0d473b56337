/*
 * Decodes bzip2 data piece by piece through libbz2 behind the StreamDecoder interface. Each
 * decode() call feeds one span of input and reports how much was consumed and produced. Members
 * laid end to end are decoded as one stream: the end of one sets a flag, and the next call decides
 * whether another member, trailing bytes or the end of input follows.
 */
#include <bzlib.h>

#include <algorithm>
#include <limits>

#include "restore/stream_decoders.h"

namespace zv::stream_decoders {
namespace {

// libbz2 counts available bytes in unsigned int, so a larger span is offered in part and the rest
// stays unconsumed.
constexpr std::size_t step_bytes = std::numeric_limits<unsigned int>::max();

class Bzip2Decoder final : public StreamDecoder {
  public:
    Bzip2Decoder() { start(); }
    ~Bzip2Decoder() override { stop(); }
    Bzip2Decoder(const Bzip2Decoder&) = delete;
    Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;
    Bzip2Decoder(Bzip2Decoder&&) = delete;
    Bzip2Decoder& operator=(Bzip2Decoder&&) = delete;

    DecodeStep decode(std::span<const char> input, bool last_input,
                      std::span<char> output) override {
        if (trailing_) {
            return {input.size(), 0, DecodeStatus::ended};
        }
        // Input may end cleanly here, so an empty last span means ended, not truncated.
        if (between_members_) {
            if (input.empty()) {
                return {0, 0, last_input ? DecodeStatus::ended : DecodeStatus::going};
            }
            if (input[0] != 'B') {
                trailing_ = true;  // bzip2 itself ignores such bytes, with a warning
                return {input.size(), 0, DecodeStatus::ended};
            }
            // A finished libbz2 stream cannot be continued; the 'B' stays unconsumed for the new
            // one.
            stop();
            start();
            between_members_ = false;
        }
        if (!ready_) {
            return {0, 0, DecodeStatus::out_of_memory};
        }
        const std::size_t offered = std::min(input.size(), step_bytes);
        // libbz2 does not write through next_in; its type only lacks the const.
        stream_.next_in = const_cast<char*>(input.data());
        stream_.avail_in = static_cast<unsigned int>(offered);
        stream_.next_out = output.data();
        stream_.avail_out = static_cast<unsigned int>(std::min(output.size(), step_bytes));
        const unsigned int out_before = stream_.avail_out;
        const int result = BZ2_bzDecompress(&stream_);
        // libbz2 lowers both counts as it works: 1000 bytes offered with 200 left gives consumed
        // 800.
        DecodeStep step{offered - stream_.avail_in, out_before - stream_.avail_out,
                        DecodeStatus::going};
        switch (result) {
            case BZ_STREAM_END:
                between_members_ = true;  // checked: its block and stream CRCs matched
                // With input left over, the status stays going so that the next call examines
                // those bytes.
                if (last_input && step.consumed == input.size()) {
                    step.status = DecodeStatus::ended;
                }
                break;
            case BZ_OK:
                // No progress on the last input means the member lacks its end.
                if (last_input && step.consumed == 0 && step.produced == 0) {
                    step.status = DecodeStatus::truncated;
                }
                break;
            case BZ_MEM_ERROR:
                step.status = DecodeStatus::out_of_memory;
                break;
            default:  // BZ_DATA_ERROR, BZ_DATA_ERROR_MAGIC, BZ_PARAM_ERROR
                step.status = DecodeStatus::corrupt;
                break;
        }
        return step;
    }

    std::string_view name() const override { return "bzip2"; }

  private:
    void start() { ready_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK; }
    void stop() {
        if (ready_) {
            BZ2_bzDecompressEnd(&stream_);
            ready_ = false;
        }
        // Zeroed allocator fields make the next init use libbz2's default allocator.
        stream_ = bz_stream{};
    }

    bz_stream stream_{};
    bool ready_ = false;
    bool between_members_ = false;
    bool trailing_ = false;
};

}  // namespace

std::unique_ptr<StreamDecoder> bzip2() {
    return std::make_unique<Bzip2Decoder>();
}

}  // namespace zv::stream_decoders
