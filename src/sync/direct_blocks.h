#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace zv {

// Blocks of memory for writes past the page cache (DirectAppender): aligned
// for direct I/O and kept for reuse. Fresh memory of this size comes from the
// system each time and costs a page fault for every page it touches, more than
// the write itself; a run's downloads share one DirectBlocks, so a block
// written for one file serves the next.
//
// take() gives a kept block or a new one; give_back() keeps it while fewer
// than `kept` wait, and frees it otherwise, so what stays allocated between
// files is bounded; it never throws. Thread-safe. Blocks may outlive the pool.
class DirectBlocks {
  public:
    static constexpr std::size_t block_bytes = std::size_t{1024} * 1024;

    struct Free {
        void operator()(char* block) const;
    };
    using Block = std::unique_ptr<char, Free>;

    // Room for every kept block is made here, so that give_back() never
    // allocates: it is called where nothing may throw.
    explicit DirectBlocks(std::size_t kept) : kept_(kept) { blocks_.reserve(kept); }

    [[nodiscard]] Block take();
    void give_back(Block block) noexcept;

  private:
    const std::size_t kept_;
    std::mutex mutex_;
    std::vector<Block> blocks_;  // guarded by mutex_
};

}  // namespace zv
