#pragma once

#include <cstdint>
#include <stop_token>

#include "platform/readable_file.h"
#include "restore/restorable_verdict.h"

namespace zv {

// How far a check may unpack one file: at most bytes_per_byte times its size,
// never less than least_bytes and never more than most_bytes. An archive bomb
// (a few KiB that unpack to terabytes) is stopped there, so one file costs
// bounded time; what legitimate backups of empty pages reach (a few hundred
// times) stays well inside.
struct UnpackLimits {
    std::uint64_t bytes_per_byte = 1024;
    std::uint64_t least_bytes = std::uint64_t{64} << 20U;
    std::uint64_t most_bytes = std::uint64_t{64} << 30U;

    // The cap for a file of `size` bytes, as above.
    [[nodiscard]] std::uint64_t cap_for(std::uint64_t size) const;
};

// Reads `file` through libarchive to its end:
//   - a compressed stream (gzip, bzip2, xz, zstd, lz4, ...) is decoded whole,
//     and its own checks (CRCs, sizes) must hold; when what it holds is a
//     plain SQL dump (dump_completion.h) its completion line must be there;
//   - an archive (tar, zip, 7z, cpio, ..., compressed or not) has every entry
//     read through to its end;
//   - a plain SQL dump must end with its completion line;
//   - anything else is not checked: "unknown format" ("empty file" for none).
// Damaged reasons: "{what} ends early" when the file ends before its
// container does, "{what} is corrupt" for bytes its format cannot decode or
// whose check fails, "{tool} dump ends without its completion line" (what:
// "gzip stream", "tar archive", "gzip-compressed tar archive", ...). Not
// checked: "encrypted {format} archive" (no key here), "{what} unpacks to
// more than {size}" past the limits (it may be whole: an honest verdict needs
// the whole read). Memory stays within the decoders' own bounds and one read
// buffer. A stop requested through `stop` ends the reading at its next block
// with a verdict that means nothing (the caller asks `stop` and drops it).
// Thread-safe (nothing shared between calls).
[[nodiscard]] RestorableVerdict check_container(const ReadableFile& file,
                                                const UnpackLimits& limits,
                                                const std::stop_token& stop = {});

}  // namespace zv
