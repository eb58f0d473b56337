#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include "api/wire_records.h"

namespace zv {

// What to do after one page of a server's listing.
struct PageVerdict {
    // The page holds at least one version id not seen before in this run; when
    // false its versions need no look (they were all handled already).
    bool brought_new = false;
    // Ask for the next page.
    bool more = false;
    // The listing ends here as that server's error, with this text.
    std::optional<std::string> failure;
};

// Decides page after page whether a run's listings go on, so that no answer
// can keep a run (and the lock it holds) going forever.
//
// A listing goes on while the page held versions and its number is below the
// announced `pages`, as always; besides, it ends as an error:
//   - when a page brings no version id not already seen in this run (a server
//     that answers every page with the same one):
//     "Listing does not end: page {page} brings no new version";
//   - when the next page would lie past the page count implied by `total` at
//     `per_page` versions a page (the answer's per_page, or the asked
//     page_size when it sends 0):
//     "Listing does not end: {pages} pages announced for {total} version(s)".
//     A `total` of 0 (a server that does not say) is not taken as a bound.
// A server that keeps bringing new ids on ever more pages is not stopped: each
// of them is a real version to look at.
// One pager serves one run, on the thread that lists; not thread-safe.
class ListingPager {
  public:
    explicit ListingPager(std::uint32_t page_size) : page_size_(page_size) {}

    // Notes the version ids of page `page` (counted from 1) and judges it.
    [[nodiscard]] PageVerdict after_page(std::uint32_t page, const BackupPage& listing);

  private:
    std::uint32_t page_size_;
    std::unordered_set<std::uint64_t> seen_;  // version ids listed so far in this run
};

}  // namespace zv
