#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "platform/failure.h"
#include "restore/container_check.h"
#include "restore/restorable_verdict.h"
#include "store/local_db.h"
#include "store/records.h"

namespace zv {

// One recorded file's check, as the background worker and check_restorable
// make it and write it back.
struct RecordedFileCheck {
    std::int64_t row_id = 0;
    // The verdict; a failure when the file could not be read (nothing is then
    // written: it stays unchecked).
    std::expected<RestorableVerdict, Failure> verdict;
    // For a damaged file whose row names a SHA-256: whether the bytes here are
    // still the server's. False means the copy here changed since it was
    // downloaded, so a new download may mend it; true means the server's copy
    // is damaged too. nullopt otherwise.
    std::optional<bool> same_as_server;
};

// Checks the recorded `file` (its local_path below `sync_folder`) with
// check_restorable_file, and for a damaged one compares its bytes with the
// row's file_hash. Thread-safe.
[[nodiscard]] RecordedFileCheck check_recorded_file(const SyncedFile& file,
                                                    const std::string& sync_folder,
                                                    const UnpackLimits& limits,
                                                    const std::stop_token& stop = {});

// Writes the checks that have a verdict into their rows' archive_check, in one
// transaction. A damaged file whose bytes are no longer the server's
// (same_as_server false) is also marked 'damaged' as a check of the local
// copies marks it, and last_sync_time is forgotten, so that the next run
// downloads it again. Failure texts: SQLite's error text (nothing is written).
[[nodiscard]] std::expected<void, std::string> write_recorded_checks(
    LocalDb& db, std::span<const RecordedFileCheck> checks);

// The folder the recorded files lie below: the stored sync_path, else
// `default_sync_path`.
[[nodiscard]] std::string sync_folder_of(LocalDb& db, const std::string& default_sync_path);

}  // namespace zv
