#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "shell/event_sink.h"
#include "sync/sync_progress.h"

namespace zv {

// The payload of `sync-progress`: bytes_done, bytes_known, current_file,
// finished, listing_complete, versions_done, versions_known (alphabetical order).
[[nodiscard]] nlohmann::ordered_json sync_progress_payload(const SyncProgress& progress);

// Turns the progress reports of every sync run of the process into
// `sync-progress` events, at most one per `min_gap` (a tenth of a second): a
// report that comes sooner after the last delivered one is dropped, except the
// run's final report (finished) and its first report with the listing complete,
// which are always delivered. The first report of a run is delivered at once.
//
// report() is thread-safe (runs call it from their own threads) and returns
// quickly; the sink must outlive this object.
class SyncProgressEvents {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds min_gap{100};

    explicit SyncProgressEvents(EventSink& sink, Clock clock = std::chrono::steady_clock::now);

    void report(const SyncProgress& progress);

    // A SyncProgressSink that reports here; valid while this object lives.
    [[nodiscard]] SyncProgressSink sink() {
        return [this](const SyncProgress& progress) { report(progress); };
    }

  private:
    EventSink& events_;
    const Clock clock_;

    // Guarded by mutex_: when the last report was delivered (none since the
    // previous run finished: nullopt).
    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> last_delivered_;
    // Guarded by mutex_: whether this run's delivered reports already said the
    // listing is complete.
    bool listing_complete_delivered_ = false;
};

}  // namespace zv
