#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/env.h"
#include "platform/failure.h"

namespace zv {

// The space a run keeps free on the sync folder's file system, so that a
// backup copy growing for months never fills the disk under the user's other
// programs (nor under the agent's own store).

// The automatic reserve never asks for more than this...
inline constexpr std::uint64_t automatic_reserve_cap = std::uint64_t{2} * 1024 * 1024 * 1024;
// ...nor for more than this share (1/10) of the file system's size.
inline constexpr std::uint64_t automatic_reserve_divisor = 10;

// The bytes to keep free for the setting min_free_mib: `min_free_mib` MiB
// (0: none), or for nullopt (automatic) the smaller of automatic_reserve_cap
// and a tenth of `total_bytes`. Pure.
[[nodiscard]] std::uint64_t reserve_bytes(std::optional<std::uint32_t> min_free_mib,
                                          std::uint64_t total_bytes);

// Admits the downloads of one run while the file system keeps its reserve.
//
// Before a version's download starts, admit() asks the file system once how
// much room it has (Env::disk_space on the sync folder's path) and lets the
// download start only when, after it and every download still under way in
// this run are written in full, the reserve is still free:
//   available - (bytes of admitted downloads not yet ended) - size >= reserve.
// A download under way counts with its whole size until it ends, although
// its bytes written so far are already gone from `available`: near the
// reserve a version may wait for a later run that would just have fitted,
// but parallel downloads can never cross the reserve together. A version of
// unknown size (0 as listed) needs the reserve free when it starts.
//
// Thread-safe: the run's download workers call admit() at once; the question
// and the claim are taken under one lock, so two of them never both count
// the same free bytes. `system` must outlive the guard and its claims.
class DiskGuard {
  public:
    // `folder`: the path of the run's sync folder; while it does not exist
    // yet, the nearest folder above it that does is asked instead (where it
    // will be made), so that asking makes nothing. `min_free_mib` as stored (nullopt:
    // automatic); 0 turns the guard off: admit() then always succeeds and
    // never asks the file system.
    DiskGuard(const Env& system, std::string folder, std::optional<std::uint32_t> min_free_mib)
        : system_(system), folder_(std::move(folder)), min_free_mib_(min_free_mib) {}

    // False when the setting turned the guard off.
    [[nodiscard]] bool watching() const { return min_free_mib_ != 0U; }

    // The bytes of one admitted download, counted against the free space
    // until the claim is dropped (when the download has ended, written or
    // failed). Movable, not copyable.
    class Claim {
      public:
        Claim() = default;
        ~Claim() { release(); }
        Claim(Claim&& other) noexcept
            : guard_(std::exchange(other.guard_, nullptr)), bytes_(other.bytes_) {}
        Claim& operator=(Claim&& other) noexcept {
            if (this != &other) {
                release();
                guard_ = std::exchange(other.guard_, nullptr);
                bytes_ = other.bytes_;
            }
            return *this;
        }
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;

      private:
        friend class DiskGuard;
        Claim(DiskGuard* guard, std::uint64_t bytes) : guard_(guard), bytes_(bytes) {}
        void release();

        DiskGuard* guard_ = nullptr;
        std::uint64_t bytes_ = 0;
    };

    // Whether `file_name` (as listed, for the text) of `size` bytes may start.
    // Failures, kinds and texts (sizes as format_size writes them):
    //   disk_reserve: "Not enough disk space: {file} needs {size}, {free}
    //     free, {reserve} kept free", where {free} is what the file system
    //     has less what the downloads under way will still take;
    //   disk_full, no_access or disk (disk_failure): "Cannot check free disk
    //     space: {system text}" when the file system does not answer.
    [[nodiscard]] std::expected<Claim, Failure> admit(std::string_view file_name,
                                                      std::uint64_t size);

  private:
    const Env& system_;
    const std::string folder_;
    const std::optional<std::uint32_t> min_free_mib_;

    std::mutex mutex_;
    std::uint64_t claimed_ = 0;  // guarded by mutex_: the admitted downloads' bytes
};

}  // namespace zv
