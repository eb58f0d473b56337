/*
 * Checks a recorded backup file and stores what was found. check_recorded_file only reads: it gets
 * the verdict and, for a damaged file, hashes the bytes to learn whether they still match the
 * row's checksum. write_recorded_checks later takes a batch of these results and changes the
 * database in one transaction.
 */
#include "restore/recorded_file_check.h"

#include <vector>

#include "platform/readable_file.h"
#include "restore/restorable_check.h"
#include "store/archive_checks.h"
#include "store/config.h"
#include "store/file_status.h"
#include "store/transaction.h"
#include "sync/expected_checksum.h"
#include "sync/sha256.h"

namespace zv {
namespace {

constexpr std::size_t hash_block_bytes = std::size_t{1024} * 1024;

// The SHA-256 of the file at `path`, read as the check read it; nullopt when
// it cannot be read through.
std::optional<std::string> sha256_of(const std::string& sync_folder, const std::string& path,
                                     const std::stop_token& stop) {
    auto file = open_readable_below(sync_folder, path);
    if (!file) {
        return std::nullopt;
    }
    Sha256 hash;
    std::vector<char> block(hash_block_bytes);
    // Short reads are fine, since the offset moves on by what was really read; only a read of 0
    // bytes ends the loop. With full blocks, a 2.5 MiB file is read at 0, 1 and 2 MiB, and the
    // read at 2.5 MiB returns 0.
    for (std::uint64_t offset = 0;;) {
        if (stop.stop_requested()) {
            return std::nullopt;
        }
        const auto got = (*file)->read_at(offset, block);
        if (!got) {
            return std::nullopt;
        }
        if (*got == 0) {
            break;
        }
        hash.update(std::string_view(block.data(), *got));
        offset += *got;
    }
    auto digest = hash.hex_digest();
    return digest ? std::optional(std::move(*digest)) : std::nullopt;
}

}  // namespace

RecordedFileCheck check_recorded_file(const SyncedFile& file, const std::string& sync_folder,
                                      const UnpackLimits& limits, const std::stop_token& stop) {
    RecordedFileCheck check{
        file.id, check_restorable_file(sync_folder, file.local_path, limits, stop), std::nullopt};
    // The failure test must come first, as a failed check has no verdict to look into.
    if (!check.verdict || check.verdict->state != RestorableState::damaged) {
        return check;
    }
    // Only for a damaged file, which is rare: the bytes are read once more.
    const auto expected = ExpectedChecksum::from_file_hash(file.file_hash);
    if (!expected) {
        return check;
    }
    // If the hash cannot be finished, because of a read error or a stop, same_as_server stays
    // empty and the damaged verdict still stands.
    if (const auto digest = sha256_of(sync_folder, file.local_path, stop)) {
        check.same_as_server = expected->matches(*digest);
    }
    return check;
}

std::expected<void, std::string> write_recorded_checks(LocalDb& db,
                                                       std::span<const RecordedFileCheck> checks) {
    std::vector<ArchiveCheckResult> results;
    bool any_to_fetch = false;
    for (const RecordedFileCheck& check : checks) {
        if (check.verdict) {
            results.push_back({check.row_id, verdict_text(*check.verdict)});
        }
    }
    if (results.empty()) {
        return {};
    }
    return in_transaction(db, [&]() -> std::expected<void, std::string> {
        // A failure returned from here or below ends the transaction with nothing written, so a
        // stored verdict and its file status cannot drift apart.
        if (auto written = write_archive_checks(db, results); !written) {
            return written;
        }
        for (const RecordedFileCheck& check : checks) {
            // An empty optional is not equal to false, so only a proven mismatch marks the file;
            // unknown and matching ones keep their status.
            if (check.same_as_server == false) {
                any_to_fetch = true;
                if (auto marked = set_synced_file_status(db, check.row_id, file_status::damaged);
                    !marked) {
                    return marked;
                }
            }
        }
        // Done once after the loop, however many files were marked.
        if (any_to_fetch) {
            // The next run's listing must reach back to these versions.
            return delete_config(db, config_key::last_sync_time);
        }
        return {};
    });
}

std::string sync_folder_of(LocalDb& db, const std::string& default_sync_path) {
    return get_config(db, config_key::sync_path).value_or(default_sync_path);
}

}  // namespace zv
