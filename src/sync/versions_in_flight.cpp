/*
 * Keeps the unfinished downloads in two sets under one mutex. add fills both sets, resolve empties
 * both and wakes the waiters, and the two public waits share one loop that tests its condition
 * with the mutex held.
 */
#include "sync/versions_in_flight.h"

#include <chrono>

namespace zv {

void VersionsInFlight::add(std::uint64_t version_id, const std::string& destination) {
    const std::lock_guard lock(mutex_);
    versions_.insert(version_id);
    destinations_.insert(destination);
}

void VersionsInFlight::resolve(std::uint64_t version_id, const std::string& destination) {
    {
        const std::lock_guard lock(mutex_);
        versions_.erase(version_id);
        destinations_.erase(destination);
    }
    resolved_.notify_all();
}

void VersionsInFlight::wait_for_versions(std::span<const std::uint64_t> version_ids) {
    wait_until([&] {
        for (const std::uint64_t id : version_ids) {
            if (versions_.contains(id)) {
                return false;
            }
        }
        return true;
    });
}

void VersionsInFlight::wait_for_destination(const std::string& destination) {
    wait_until([&] { return !destinations_.contains(destination); });
}

void VersionsInFlight::wait_until(const std::function<bool()>& clear) {
    std::unique_lock lock(mutex_);
    while (!clear()) {
        // A hurry_ that reaches resolve on this thread would deadlock if mutex_ were still held.
        lock.unlock();
        if (hurry_) {
            hurry_();
        }
        lock.lock();
        // The 5 ms limit brings the loop back to hurry_ even when no resolve comes.
        resolved_.wait_for(lock, std::chrono::milliseconds(5), clear);
    }
}

}  // namespace zv
