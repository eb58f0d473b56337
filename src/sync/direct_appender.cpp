#include "sync/direct_appender.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zv {

namespace {

// At most four blocks of 1 MiB, taken as they are needed: one filling, the rest
// queued or being written. A larger block gains little on the disks measured
// (1 MiB direct writes one after another already run at the disk's speed) and
// costs memory per download.
constexpr std::size_t block_bytes = DirectBlocks::block_bytes;
constexpr std::size_t most_blocks = 4;

}  // namespace

std::expected<std::unique_ptr<DirectAppender>, std::error_code> DirectAppender::start(
    const OpenFile& file, std::uint64_t offset, std::shared_ptr<DirectBlocks> blocks) {
    auto writer = file.duplicate();
    if (!writer) {
        return std::unexpected(writer.error());
    }
    if (auto direct = (*writer)->set_direct(true); !direct) {
        return std::unexpected(direct.error());
    }
    return std::unique_ptr<DirectAppender>(
        new DirectAppender(std::move(*writer), offset, std::move(blocks)));
}

DirectAppender::DirectAppender(std::unique_ptr<OpenFile> writer, std::uint64_t offset,
                               std::shared_ptr<DirectBlocks> blocks)
    : writer_(std::move(writer)), blocks_(std::move(blocks)), next_offset_(offset) {}

DirectAppender::~DirectAppender() {
    {
        // Blocks still queued are not written.
        const std::lock_guard lock(mutex_);
        if (!failure_) {
            failure_ = std::make_error_code(std::errc::operation_canceled);
        }
    }
    thread_.reset();
    give_blocks_back();
    if (writer_->is_open()) {
        // The owner's descriptor shares the setting: it goes on as it began.
        static_cast<void>(writer_->set_direct(false));
    }
}

std::optional<std::error_code> DirectAppender::first_failure() {
    const std::lock_guard lock(mutex_);
    return failure_;
}

std::expected<void, std::error_code> DirectAppender::append(std::string_view bytes, Sha256* hash) {
    if (auto failed = first_failure()) {
        return std::unexpected(*failed);
    }
    while (!bytes.empty()) {
        if (!filling_) {
            take_block();
        }
        const std::size_t piece = std::min(bytes.size(), block_bytes - filled_);
        std::memcpy(filling_.get() + filled_, bytes.data(), piece);
        filled_ += piece;
        bytes.remove_prefix(piece);
        if (filled_ == block_bytes) {
            if (hash != nullptr) {
                hash->update({filling_.get(), block_bytes});
            }
            hand_over();
        }
    }
    return {};
}

void DirectAppender::take_block() {
    std::unique_lock lock(mutex_);
    if (free_.empty() && taken_ < most_blocks) {
        ++taken_;
        lock.unlock();
        filling_ = blocks_->take();
        return;
    }
    freed_.wait(lock, [this] { return !free_.empty(); });
    filling_ = std::move(free_.back());
    free_.pop_back();
}

void DirectAppender::hand_over() {
    const std::uint64_t offset = next_offset_;
    next_offset_ += block_bytes;
    filled_ = 0;
    if (!thread_) {
        thread_.emplace(1, most_blocks);
    }
    thread_->submit([this, block = std::move(filling_), offset]() mutable {
        write_block(std::move(block), offset);
    });
}

void DirectAppender::write_block(Block block, std::uint64_t offset) {
    std::optional<std::error_code> failed = first_failure();
    if (!failed) {
        const std::string_view bytes(block.get(), block_bytes);
        auto written = writer_->write_all_at(offset, bytes);
        if (!written && written.error() == std::errc::invalid_argument && direct_) {
            // The file system takes no direct writes after all (or wants
            // another alignment): this block and the rest go through the
            // page cache, as they would have without us.
            direct_ = false;
            written = writer_->set_direct(false);
            if (written) {
                written = writer_->write_all_at(offset, bytes);
            }
        }
        if (!written) {
            failed = written.error();
        }
    }
    {
        const std::lock_guard lock(mutex_);
        if (failed && !failure_) {
            failure_ = failed;
        }
        free_.push_back(std::move(block));
    }
    freed_.notify_one();
}

std::expected<void, std::error_code> DirectAppender::finish(Sha256* hash) {
    thread_.reset();  // writes every queued block, then joins
    auto turned_off = writer_->set_direct(false);
    if (auto failed = first_failure()) {
        return std::unexpected(*failed);
    }
    if (!turned_off) {
        return std::unexpected(turned_off.error());
    }
    if (filled_ > 0) {
        const std::string_view tail(filling_.get(), filled_);
        if (hash != nullptr) {
            hash->update(tail);
        }
        if (auto written = writer_->write_all_at(next_offset_, tail); !written) {
            return written;
        }
        filled_ = 0;
    }
    give_blocks_back();
    return writer_->close();
}

void DirectAppender::give_blocks_back() {
    // Only once the writer thread has ended: no block is in its hands.
    blocks_->give_back(std::move(filling_));
    for (Block& block : free_) {
        blocks_->give_back(std::move(block));
    }
    free_.clear();
}

}  // namespace zv
