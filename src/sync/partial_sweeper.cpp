#include "sync/partial_sweeper.h"

#include <chrono>
#include <limits>
#include <optional>
#include <vector>

#include "platform/open_file.h"
#include "sync/staging_names.h"
#include "sync/version_fetch.h"

namespace zv {

namespace {

// A leftover, held open and locked until it is decided on, so that what is
// removed is the file that was looked at and no live download's.
struct Leftover {
    std::string name;
    std::unique_ptr<OpenFile> file;
    std::optional<std::int64_t> may_continue_as;  // its version, while it may be continued
};

std::optional<Leftover> leftover_at(const Folder& folder, const std::string& name,
                                    std::chrono::system_clock::time_point now) {
    auto file = folder.open_file(name);
    if (!file || !(*file)->try_lock()) {
        return std::nullopt;  // gone, or a live download's
    }
    const auto opened = (*file)->identity();
    const auto named = folder.identity_of(name);
    if (!opened || !named || !opened->same_file(*named) || !opened->regular) {
        return std::nullopt;
    }
    Leftover leftover{.name = name, .file = std::move(*file), .may_continue_as = std::nullopt};
    const auto version = staged_part_version(name);
    const auto age = now - std::chrono::system_clock::from_time_t(opened->modified_seconds);
    if (version &&
        *version <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
        opened->size >= min_kept_bytes && age < kept_download_lifetime && opened->owned_by_me &&
        opened->links == 1) {
        leftover.may_continue_as = static_cast<std::int64_t>(*version);
    }
    return leftover;
}

}  // namespace

void PartialDownloadSweeper::sweep(const Folder& folder) const {
    std::vector<Leftover> leftovers;
    std::vector<std::int64_t> young_ids;
    const auto now = system_.now();
    for (const auto& [name, kind] : folder.entries()) {
        if (kind != EntryKind::file || !staged_part_version(name)) {
            continue;
        }
        if (auto leftover = leftover_at(folder, name, now)) {
            if (leftover->may_continue_as) {
                young_ids.push_back(*leftover->may_continue_as);
            }
            leftovers.push_back(std::move(*leftover));
        }
    }
    std::unordered_set<std::int64_t> recorded;
    if (!young_ids.empty()) {
        recorded = recorded_(young_ids);
    }
    for (Leftover& leftover : leftovers) {
        if (!leftover.may_continue_as || recorded.contains(*leftover.may_continue_as)) {
            // A file that cannot be removed is no error: it is looked at again next time.
            static_cast<void>(folder.remove(leftover.name));
        }
    }
}

}  // namespace zv
