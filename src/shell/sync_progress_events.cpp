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
    // The moment the listing is complete changes what the page shows (the bar
    // starts filling by bytes); a fast run may finish within the gap, so that
    // report is never dropped either.
    const bool listing_just_completed = progress.listing_complete && !listing_complete_delivered_;
    if (progress.finished) {
        last_delivered_.reset();
        listing_complete_delivered_ = false;
    } else if (last_delivered_ && now - *last_delivered_ < min_gap && !listing_just_completed) {
        return;
    } else {
        last_delivered_ = now;
        listing_complete_delivered_ = progress.listing_complete;
    }
    events_.emit_event("sync-progress", sync_progress_payload(progress));
}

}  // namespace zv
