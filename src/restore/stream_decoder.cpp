/*
 * Compares the stream's leading bytes with each format's signature in turn; a prefix shorter than
 * a signature cannot match it.
 */
#include "restore/stream_decoder.h"

#include "restore/stream_decoders.h"

namespace zv {

std::unique_ptr<StreamDecoder> decoder_for(std::string_view magic) {
    if (magic.starts_with("\x1f\x8b")) {
        return stream_decoders::gzip();
    }
    if (magic.starts_with("BZh")) {
        return stream_decoders::bzip2();
    }
    // The explicit length keeps the closing zero byte in the comparison; the literal is split
    // because the 7 would otherwise extend the hex escape.
    if (magic.starts_with(std::string_view("\xfd"
                                           "7zXZ\0",
                                           6))) {
        return stream_decoders::xz();
    }
    if (magic.starts_with("\x28\xb5\x2f\xfd")) {
        return stream_decoders::zstd();
    }
    return nullptr;
}

}  // namespace zv
