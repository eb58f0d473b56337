/*
 * Decodes xz data through liblzma, keeping one lzma_stream from construction to destruction. Each
 * decode call points that stream at the caller's buffers, runs lzma_code once and turns its result
 * into a DecodeStep. The decoder's position lives in the stream, so input must arrive in order,
 * with unconsumed bytes given again.
 */
#include <lzma.h>

#include "restore/stream_decoders.h"

namespace zv::stream_decoders {
namespace {

class XzDecoder final : public StreamDecoder {
  public:
    XzDecoder() {
        // A failed setup is only remembered here; decode then reports it as out_of_memory on every
        // call.
        ready_ = lzma_stream_decoder(&stream_, memory_limit, LZMA_CONCATENATED) == LZMA_OK;
    }
    ~XzDecoder() override { lzma_end(&stream_); }
    XzDecoder(const XzDecoder&) = delete;
    XzDecoder& operator=(const XzDecoder&) = delete;
    XzDecoder(XzDecoder&&) = delete;
    XzDecoder& operator=(XzDecoder&&) = delete;

    // Once last_input has been true it must stay true, with just the unconsumed rest given again:
    // liblzma refuses other input after LZMA_FINISH, and that would come out as corrupt.
    DecodeStep decode(std::span<const char> input, bool last_input,
                      std::span<char> output) override {
        if (!ready_) {
            return {0, 0, DecodeStatus::out_of_memory};
        }
        stream_.next_in = reinterpret_cast<const std::uint8_t*>(input.data());
        stream_.avail_in = input.size();
        stream_.next_out = reinterpret_cast<std::uint8_t*>(output.data());
        stream_.avail_out = output.size();
        // Concatenated streams end only where the input does.
        const lzma_ret result = lzma_code(&stream_, last_input ? LZMA_FINISH : LZMA_RUN);
        // liblzma counts the avail fields down, so 4096 bytes given with 96 left means 4000
        // consumed.
        DecodeStep step{input.size() - stream_.avail_in, output.size() - stream_.avail_out,
                        DecodeStatus::going};
        switch (result) {
            case LZMA_STREAM_END:
                step.status = DecodeStatus::ended;  // every block's check matched
                break;
            case LZMA_OK:
                if (last_input && step.consumed == 0 && step.produced == 0) {
                    step.status = DecodeStatus::truncated;
                }
                break;
            // liblzma answers LZMA_OK to a first call without progress and this code to the next
            // one in a row. It is not fatal, so before the last input it only asks for more.
            case LZMA_BUF_ERROR:
                step.status = last_input ? DecodeStatus::truncated : DecodeStatus::going;
                break;
            case LZMA_MEM_ERROR:
            case LZMA_MEMLIMIT_ERROR:
                step.status = DecodeStatus::out_of_memory;
                break;
            default:  // LZMA_DATA_ERROR, LZMA_FORMAT_ERROR, LZMA_OPTIONS_ERROR, ...
                step.status = DecodeStatus::corrupt;
                break;
        }
        return step;
    }

    std::string_view name() const override { return "xz"; }

  private:
    lzma_stream stream_ = LZMA_STREAM_INIT;
    bool ready_ = false;
};

}  // namespace

std::unique_ptr<StreamDecoder> xz() {
    return std::make_unique<XzDecoder>();
}

}  // namespace zv::stream_decoders
