#include "sync/hashing_thread.h"

#include <utility>

namespace zv {

namespace {

constexpr std::size_t block_bytes = std::size_t{1024} * 1024;
constexpr std::size_t block_count = 3;

std::string empty_block() {
    std::string block;
    block.reserve(block_bytes);
    return block;
}

}  // namespace

HashingThread::HashingThread() = default;

HashingThread::~HashingThread() {
    thread_.reset();
}

void HashingThread::update(std::string_view bytes) {
    WorkerPool* thread = thread_ ? &*thread_ : nullptr;
    if (thread == nullptr) {
        // The first block is hashed here as it arrives, without a copy: for a
        // file of a block or less, copying it into blocks and starting a
        // thread would cost more than the hashing itself (and four downloads
        // at once would churn fresh memory for every file).
        const std::string_view piece = bytes.substr(0, block_bytes - hashed_here_);
        hash_.update(piece);
        hashed_here_ += piece.size();
        bytes.remove_prefix(piece.size());
        if (bytes.empty()) {
            return;
        }
        thread = &start();
    }
    while (!bytes.empty()) {
        const std::size_t room = block_bytes - filling_.size();
        const std::string_view piece = bytes.substr(0, room);
        filling_.append(piece);
        bytes.remove_prefix(piece.size());
        if (filling_.size() == block_bytes) {
            hand_over(*thread);
        }
    }
}

WorkerPool& HashingThread::start() {
    filling_ = empty_block();
    for (std::size_t i = 1; i < block_count; ++i) {
        free_.push_back(empty_block());
    }
    return thread_.emplace(1, block_count);
}

void HashingThread::hand_over(WorkerPool& thread) {
    thread.submit([this, block = std::move(filling_)]() mutable {
        hash_.update(block);
        {
            const std::lock_guard lock(mutex_);
            free_.push_back(std::move(block));
        }
        freed_.notify_one();
    });
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [this] { return !free_.empty(); });
    filling_ = std::move(free_.back());
    free_.pop_back();
    filling_.clear();
}

std::expected<std::string, std::string> HashingThread::hex_digest() {
    // The thread hashes what is queued before it ends; the last block (all of
    // a stream that never needed the thread is hashed already) is hashed here.
    if (thread_) {
        thread_->finish();
    }
    hash_.update(filling_);
    return hash_.hex_digest();
}

}  // namespace zv
