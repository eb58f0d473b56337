#include "sync/disk_guard.h"

#include <algorithm>
#include <filesystem>
#include <limits>

#include "sync/format_size.h"

namespace zv {

namespace {

constexpr std::uint64_t mib = std::uint64_t{1024} * 1024;

// format_size takes a signed count; no disk comes near its limit.
std::string size_text(std::uint64_t bytes) {
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return format_size(static_cast<std::int64_t>(std::min(bytes, largest)));
}

}  // namespace

std::uint64_t reserve_bytes(std::optional<std::uint32_t> min_free_mib, std::uint64_t total_bytes) {
    if (min_free_mib) {
        return std::uint64_t{*min_free_mib} * mib;
    }
    return std::min(automatic_reserve_cap, total_bytes / automatic_reserve_divisor);
}

void DiskGuard::Claim::release() {
    if (guard_ == nullptr) {
        return;
    }
    const std::lock_guard lock(guard_->mutex_);
    guard_->claimed_ -= std::min(guard_->claimed_, bytes_);
    guard_ = nullptr;
}

std::expected<DiskGuard::Claim, Failure> DiskGuard::admit(std::string_view file_name,
                                                          std::uint64_t size) {
    if (!watching()) {
        return Claim{};
    }
    const std::lock_guard lock(mutex_);
    // A sync folder not made yet is made on the file system of the nearest
    // folder above it: that one is asked, and nothing is made for asking. A
    // path that runs through a file is asked the same way: making the folder
    // then fails with its own words ("Cannot create dir: ..."), which say more.
    const auto not_there = [](const std::error_code& error) {
        return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
    };
    auto space = system_.disk_space(folder_);
    for (std::filesystem::path at = folder_;
         !space && not_there(space.error()) && at.has_relative_path();) {
        at = at.parent_path();
        space = system_.disk_space(at.string());
    }
    if (!space) {
        return std::unexpected(
            disk_failure("Cannot check free disk space: ", space.error(), FailureKind::disk));
    }
    const std::uint64_t reserve = reserve_bytes(min_free_mib_, space->total);
    const std::uint64_t free = space->available - std::min(space->available, claimed_);
    // free - size >= reserve, without wrapping past zero.
    if (free < reserve || free - reserve < size) {
        return std::unexpected(Failure{
            .kind = FailureKind::disk_reserve,
            .text = "Not enough disk space: " + std::string(file_name) + " needs " +
                    size_text(size) + ", " + size_text(free) + " free, " + size_text(reserve) +
                    " kept free",
        });
    }
    claimed_ += size;
    return Claim{this, size};
}

}  // namespace zv
