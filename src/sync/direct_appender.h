#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/open_file.h"
#include "platform/worker_pool.h"
#include "sync/direct_blocks.h"
#include "sync/sha256.h"

namespace zv {

// Appends a large download to its file past the page cache, from a thread of
// its own. Through the page cache a large file costs a copy of every byte and
// the kernel's bookkeeping of every page, and its flush at the end waits for
// the whole file; with direct writes the disk takes the bytes from our blocks
// as they fill, on one side while the next ones arrive on the other, and the
// flush finds almost nothing left to write.
//
// append() copies bytes into an aligned block, the one copy they get on their
// way to the disk; a full block is hashed there (when the caller hashes the
// stream: its cache still holds the bytes just copied) and then goes to the
// writer thread (a WorkerPool of one, started with the first block), while the
// next free block is filled. append() waits only when every block is still
// being written: the memory stays at four blocks of 1 MiB. finish() waits for
// the writer, hashes and writes the last, partial block through the page cache
// (a direct write must be whole blocks), and turns direct I/O off again. A file
// system that refuses a direct write (EINVAL) gets that block and every later
// one through the page cache.
//
// The appender writes through its own descriptor of the file, so the owner of
// the file may move it meanwhile, but must not write to it, read it or change
// its length before finish(). Failures are the system's error codes: the first
// failed write of a block, given by the next append() or by finish(); after
// one, nothing more is written. Used by one thread at a time; not movable.
class DirectAppender {
  public:
    // Starts appending at `offset` (a multiple of alignment_for_direct_io) of
    // `file`, whose descriptor it duplicates and switches to direct I/O,
    // with blocks from `blocks` (given back at the end). An error when either
    // fails: the caller then goes on through the page cache.
    [[nodiscard]] static std::expected<std::unique_ptr<DirectAppender>, std::error_code> start(
        const OpenFile& file, std::uint64_t offset, std::shared_ptr<DirectBlocks> blocks);

    // Waits for the block being written; whatever was not yet written is
    // dropped (the download is being abandoned).
    ~DirectAppender();
    DirectAppender(const DirectAppender&) = delete;
    DirectAppender& operator=(const DirectAppender&) = delete;

    // Appends `bytes`; each block they fill is added to `hash` (when not
    // null) before it is written. The same hash, or none, with every call.
    [[nodiscard]] std::expected<void, std::error_code> append(std::string_view bytes, Sha256* hash);

    // Every appended byte is in the file once this returns without error, and
    // in `hash` (the last block's are added before it is written). Call once;
    // the appender does nothing afterwards.
    [[nodiscard]] std::expected<void, std::error_code> finish(Sha256* hash);

  private:
    using Block = DirectBlocks::Block;

    DirectAppender(std::unique_ptr<OpenFile> writer, std::uint64_t offset,
                   std::shared_ptr<DirectBlocks> blocks);
    void give_blocks_back();
    void take_block();  // a free block to fill: made, or waited for
    void hand_over();   // has the full block written
    void write_block(Block block, std::uint64_t offset);  // on the writer thread
    [[nodiscard]] std::optional<std::error_code> first_failure();

    const std::unique_ptr<OpenFile> writer_;
    std::shared_ptr<DirectBlocks> blocks_;
    std::uint64_t next_offset_;  // where the block being filled goes
    Block filling_;              // none until bytes come for it
    std::size_t filled_ = 0;

    std::mutex mutex_;
    std::condition_variable freed_;
    // Guarded by mutex_:
    std::vector<Block> free_;
    std::size_t taken_ = 0;  // from blocks_
    std::optional<std::error_code> failure_;

    bool direct_ = true;  // the writer's: false once a direct write was refused

    std::optional<WorkerPool> thread_;  // last: ends before what it uses goes
};

}  // namespace zv
