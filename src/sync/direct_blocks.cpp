/*
 * Hands out the block given back last, and allocates aligned memory only when none is kept; the
 * mutex guards the list, not the allocation.
 */
#include "sync/direct_blocks.h"

#include <new>
#include <utility>

#include "platform/open_file.h"

namespace zv {

namespace {

constexpr std::align_val_t alignment{alignment_for_direct_io};

static_assert(DirectBlocks::block_bytes % alignment_for_direct_io == 0);

}  // namespace

void DirectBlocks::Free::operator()(char* block) const {
    ::operator delete(block, alignment);
}

DirectBlocks::Block DirectBlocks::take() {
    {
        const std::lock_guard lock(mutex_);
        if (!blocks_.empty()) {
            Block block = std::move(blocks_.back());
            blocks_.pop_back();
            return block;
        }
    }
    return Block(static_cast<char*>(::operator new(block_bytes, alignment)));
}

void DirectBlocks::give_back(Block block) noexcept {
    const std::lock_guard lock(mutex_);
    // A null block is ignored, so callers need not check.
    if (block && blocks_.size() < kept_) {
        blocks_.push_back(std::move(block));
    }
}

}  // namespace zv
