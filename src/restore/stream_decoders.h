#pragma once

#include <cstdint>
#include <memory>

#include "restore/stream_decoder.h"

// The decoders behind decoder_for, one file each. Internal to the checker.
namespace zv::stream_decoders {

// The most memory one decoder may take: xz's and zstd's windows are set by
// the file, which an attacker may write.
inline constexpr std::uint64_t memory_limit = std::uint64_t{256} << 20U;

[[nodiscard]] std::unique_ptr<StreamDecoder> gzip();
[[nodiscard]] std::unique_ptr<StreamDecoder> bzip2();
[[nodiscard]] std::unique_ptr<StreamDecoder> xz();
[[nodiscard]] std::unique_ptr<StreamDecoder> zstd();

}  // namespace zv::stream_decoders
