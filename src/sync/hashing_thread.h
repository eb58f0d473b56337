#pragma once

#include <condition_variable>
#include <cstddef>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/sha256.h"
#include "sync/worker_pool.h"

namespace zv {

// The SHA-256 of a stream, computed on a thread of its own while the caller
// goes on: hashing a download on the thread that receives and writes it would
// add its time to the download's; beside it, it overlaps with both.
//
// update() copies the bytes into one of a few fixed blocks and returns; it
// waits only when every block is still being hashed, so the memory stays
// bounded (three blocks of 1 MiB) and the hashing never falls far behind.
// hex_digest() waits for the thread to hash everything handed over. The
// first block is hashed by update() on the caller's thread, without a copy;
// the thread starts only when a stream goes beyond it, so a small file costs
// neither a thread nor its blocks.
// Failure text of hex_digest(): Sha256's. Used by one thread at a time; not
// movable (the thread holds its address).
class HashingThread {
  public:
    HashingThread();
    ~HashingThread();
    HashingThread(const HashingThread&) = delete;
    HashingThread& operator=(const HashingThread&) = delete;

    // Adds the next piece of the stream.
    void update(std::string_view bytes);

    // The digest of everything added, as 64 lower-case hex digits. Ends the
    // stream: call once.
    [[nodiscard]] std::expected<std::string, std::string> hex_digest();

  private:
    WorkerPool& start();                 // makes the blocks and starts the thread
    void hand_over(WorkerPool& thread);  // queues filling_ for the thread and takes a free block

    Sha256 hash_;                  // the thread's alone until it has finished
    std::size_t hashed_here_ = 0;  // the caller's: bytes hashed before the thread
    std::string filling_;          // the caller's: the block being filled

    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<std::string> free_;  // guarded by mutex_: blocks hashed and ready for reuse

    // One thread, so the blocks are hashed in the order they came; started by
    // the first hand_over() and last, so that it ends before what it uses goes.
    std::optional<WorkerPool> thread_;
};

}  // namespace zv
