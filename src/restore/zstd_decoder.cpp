/*
 * Decodes zstd data through one ZSTD_DCtx that carries the state from call to call. Each decode
 * call runs ZSTD_decompressStream once and reports how far both buffers moved. Because zstd has no
 * end mark for a series of frames, the end is worked out from last_input, the buffer positions and
 * frame_ended_.
 */
#include <zstd.h>
#include <zstd_errors.h>

#include <bit>

#include "restore/stream_decoders.h"

namespace zv::stream_decoders {
namespace {

struct ContextFree {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

class ZstdDecoder final : public StreamDecoder {
  public:
    // memory_limit is 2 to the power 28, so bit_width gives 29 and the window limit becomes 28. A
    // context that could not be created stays null, and decode reports it.
    ZstdDecoder() : context_(ZSTD_createDCtx()) {
        if (context_) {
            // The window a frame may ask for, as a power of two: the largest
            // within the memory limit.
            static_cast<void>(
                ZSTD_DCtx_setParameter(context_.get(), ZSTD_d_windowLogMax,
                                       static_cast<int>(std::bit_width(memory_limit) - 1)));
        }
    }

    DecodeStep decode(std::span<const char> input, bool last_input,
                      std::span<char> output) override {
        if (!context_) {
            return {0, 0, DecodeStatus::out_of_memory};
        }
        ZSTD_inBuffer in{input.data(), input.size(), 0};
        ZSTD_outBuffer out{output.data(), output.size(), 0};
        const std::size_t result = ZSTD_decompressStream(context_.get(), &out, &in);
        DecodeStep step{in.pos, out.pos, DecodeStatus::going};
        if (ZSTD_isError(result) != 0U) {
            const ZSTD_ErrorCode code = ZSTD_getErrorCode(result);
            step.status = code == ZSTD_error_memory_allocation ||
                                  code == ZSTD_error_frameParameter_windowTooLarge
                              ? DecodeStatus::out_of_memory
                              : DecodeStatus::corrupt;
            return step;
        }
        // 0: a frame ended (its checksum, when it has one, matched) and all
        // of it was written out.
        if (step.consumed > 0 || step.produced > 0) {
            // A call that moved nothing keeps the earlier answer: after a finished frame, zstd may
            // return a nonzero hint for the next header, which would make a complete stream look
            // cut.
            frame_ended_ = result == 0;
        }
        // A full output buffer may leave decoded bytes inside the context, so the end is judged
        // only when room is left. For a cut stream, the call that takes the last bytes gives
        // going, and the next, moving nothing, gives truncated.
        if (last_input && step.consumed == input.size() && step.produced < output.size()) {
            step.status = frame_ended_                                 ? DecodeStatus::ended
                          : (step.consumed == 0 && step.produced == 0) ? DecodeStatus::truncated
                                                                       : DecodeStatus::going;
        }
        return step;
    }

    std::string_view name() const override { return "zstd"; }

  private:
    std::unique_ptr<ZSTD_DCtx, ContextFree> context_;
    bool frame_ended_ = false;
};

}  // namespace

std::unique_ptr<StreamDecoder> zstd() {
    return std::make_unique<ZstdDecoder>();
}

}  // namespace zv::stream_decoders
