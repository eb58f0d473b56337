#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <unordered_set>

namespace zv {

// The versions of a run that were handed to a download and whose outcome is
// not known yet (not committed, not failed), by version id and by destination.
//
// A run downloads several versions at once but must end as a run that took
// them one after another: a version listed twice is downloaded again only if
// its first download failed. So the listing thread waits before it checks a
// version that is still in flight, and before it starts a download into a
// destination that one in flight is writing to (versions of one run are given
// distinct destinations, so that is only ever the same version). Waits are
// rare (a server that lists a version twice).
// Thread-safe.
class VersionsInFlight {
  public:
    // While it waits, a waiter calls `hurry` every few milliseconds (to ask
    // for finished downloads to be committed now rather than later).
    explicit VersionsInFlight(std::function<void()> hurry) : hurry_(std::move(hurry)) {}

    void add(std::uint64_t version_id, const std::string& destination);
    void resolve(std::uint64_t version_id, const std::string& destination);

    // Wait until none of `version_ids` / nothing with `destination` is in flight.
    void wait_for_versions(std::span<const std::uint64_t> version_ids);
    void wait_for_destination(const std::string& destination);

  private:
    void wait_until(const std::function<bool()>& clear);  // requires mutex_ unlocked

    std::function<void()> hurry_;

    std::mutex mutex_;
    std::condition_variable resolved_;
    // Guarded by mutex_:
    std::unordered_set<std::uint64_t> versions_;
    std::unordered_set<std::string> destinations_;
};

}  // namespace zv
