/*
 * Judges each page of a listing: ids are noted first, then the announced page count is weighed
 * against the total, and `more` is set only when every check passes.
 */
#include "sync/listing_pager.h"

#include <limits>

namespace zv {

PageVerdict ListingPager::after_page(std::uint32_t page, const BackupPage& listing) {
    PageVerdict verdict;
    if (listing.versions.empty()) {
        return verdict;
    }
    // Runs through the whole page even after a new id, since later pages are compared with all of
    // them.
    for (const BackupVersion& version : listing.versions) {
        if (seen_.insert(version.version_id).second) {
            verdict.brought_new = true;
        }
    }
    if (!verdict.brought_new) {
        verdict.failure =
            "Listing does not end: page " + std::to_string(page) + " brings no new version";
        return verdict;
    }
    const PageInfo& info = listing.page_info;
    // The second test keeps the next page number from wrapping to 0.
    if (page >= info.pages || page == std::numeric_limits<std::uint32_t>::max()) {
        return verdict;
    }
    if (info.total > 0) {
        // 101 versions at 50 a page imply 2 + 1 = 3 pages.
        const std::uint64_t per_page = info.per_page > 0 ? info.per_page : page_size_;
        // Rounded up without overflowing for a total near the 64-bit limit.
        const std::uint64_t implied_pages = info.total / per_page + (info.total % per_page != 0);
        if (page >= implied_pages) {
            verdict.failure = "Listing does not end: " + std::to_string(info.pages) +
                              " pages announced for " + std::to_string(info.total) + " version(s)";
            return verdict;
        }
    }
    verdict.more = true;
    return verdict;
}

}  // namespace zv
