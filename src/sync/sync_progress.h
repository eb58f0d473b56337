#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zv {

// How far a sync run has come, for a progress bar. Figures only grow during a
// run; `versions_known` and `bytes_known` grow as listing pages arrive, so a
// share of them may step back while the server is still being listed; once
// `listing_complete` is set they no longer change.
struct SyncProgress {
    // Versions whose download has ended, successfully (the file is final and
    // recorded) or not.
    std::int64_t versions_done = 0;
    // Versions listed so far that the store does not record yet (to download).
    std::int64_t versions_known = 0;
    // Bytes received so far by this run, downloads in flight included (and the
    // bytes of a download that failed half-way stay counted). Grows per received
    // chunk; a download that continues a part kept by an earlier run counts
    // that part once the server agreed to send the rest.
    std::int64_t bytes_done = 0;
    // Sum of the listed `file_size` of the versions in `versions_known`.
    std::int64_t bytes_known = 0;
    // File name (as the server sent it) of the download most recently started
    // (several run at once); empty before the first one.
    std::string current_file;
    // True once every server's listing is in (or failed): `versions_known` and
    // `bytes_known` are final from this report on. Never goes back to false.
    bool listing_complete = false;
    // True in the run's last report, sent once as it ends (also when listing the
    // servers failed). A run that ends before it starts working (store, not
    // configured, not signed in) sends no report at all.
    bool finished = false;
};

// Receives a run's reports. Called on the run's own threads (the run lists on
// one and downloads on several), never concurrently with itself, as often as
// figures change (down to every received chunk of every download): it must
// return quickly and do its own throttling. The report is only valid during
// the call.
using SyncProgressSink = std::function<void(const SyncProgress&)>;

}  // namespace zv
