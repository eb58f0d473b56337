#include "shell/sync_progress_events.h"

#include <utility>

namespace zv {

nlohmann::ordered_json sync_progress_payload(const SyncProgress& progress) {
    nlohmann::ordered_json payload;
    payload["bytes_done"] = progress.bytes_done;
    payload["bytes_known"] = progress.bytes_known;
    payload["current_file"] = progress.current_file;
    payload["finished"] = progress.finished;
    payload["listing_complete"] = progress.listing_complete;
    payload["versions_done"] = progress.versions_done;
    payload["versions_known"] = progress.versions_known;
    return payload;
}

SyncProgressEvents::SyncProgressEvents(EventSink& sink, Clock clock)
    : events_(sink), clock_(std::move(clock)) {}

void SyncProgressEvents::report(const SyncProgress& progress) {
    // Emitted under the lock, so events leave in the order of the reports.
    const std::lock_guard lock(mutex_);
    const auto now = clock_();
    if (progress.finished) {
        last_delivered_.reset();
    } else if (last_delivered_ && now - *last_delivered_ < min_gap) {
        return;
    } else {
        last_delivered_ = now;
    }
    events_.emit_event("sync-progress", sync_progress_payload(progress));
}

}  // namespace zv
