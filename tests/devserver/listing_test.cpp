/*
 * Exercises the listing logic directly, with no server running: query texts are parsed into a
 * ListingQuery, creation times are compared with a since value, and select_page filters the
 * versions before cutting out a page and counting the totals.
 */
#include "listing.h"

#include <gtest/gtest.h>

namespace zv::devserver {
namespace {

TEST(ListingQuery, DefaultsAndRefusals) {
    // A null pointer means the parameter was not sent. An empty text is different: it was sent and
    // is refused below.
    const auto defaults = parse_listing_query(nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->page, 1u);
    EXPECT_EQ(defaults->per_page, 50u);
    EXPECT_FALSE(defaults->server_id);
    EXPECT_FALSE(defaults->since);

    // The value of huge is 2^64, one more than 64 bits can hold.
    const std::string good = "3", zero = "0", text = "x", negative = "-1", trailing = "2a",
                      huge = "18446744073709551616", empty;
    struct Case {
        const std::string* page;
        const std::string* per_page;
        const std::string* server_id;
        const char* error;
    };
    // The parameters before the bad one are valid, so the error must name the one at fault.
    for (const Case c : {Case{&zero, nullptr, nullptr, "Invalid page"},
                         Case{&text, nullptr, nullptr, "Invalid page"},
                         Case{&negative, nullptr, nullptr, "Invalid page"},
                         Case{&empty, nullptr, nullptr, "Invalid page"},
                         Case{&good, &zero, nullptr, "Invalid per_page"},
                         Case{&good, &trailing, nullptr, "Invalid per_page"},
                         Case{&good, &good, &huge, "Invalid server_id"},
                         Case{&good, &good, &text, "Invalid server_id"}}) {
        const auto query = parse_listing_query(c.page, c.per_page, c.server_id, nullptr);
        ASSERT_FALSE(query);
        EXPECT_EQ(query.error(), c.error);
    }
}

TEST(ListingQuery, SinceComparesAgentLocalTimeWithIsoText) {
    EXPECT_TRUE(created_after("2024-05-01T10:00:01Z", "2024-05-01 10:00:00"));
    EXPECT_FALSE(created_after("2024-05-01T10:00:00Z", "2024-05-01 10:00:00"));
    // A plain text comparison would get this wrong: 'T' sorts after the space, so 09:59:59 would
    // count as later than 10:00:00.
    EXPECT_FALSE(created_after("2024-05-01T09:59:59Z", "2024-05-01 10:00:00"));
    EXPECT_TRUE(created_after("2024-05-02T00:00:00Z", "2024-05-01T23:59:59Z"));
    EXPECT_TRUE(created_after("2024-05-01T00:00:00Z", ""));
}

TEST(ListingPage, PagesFilterAndCount) {
    std::vector<VersionRecord> versions;
    for (std::uint64_t id = 1; id <= 7; ++id) {
        VersionRecord v;
        v.version_id = id;
        v.server_id = id % 2 == 0 ? 2 : 1;  // server 1: 1,3,5,7; server 2: 2,4,6
        v.created_at = "2024-05-0" + std::to_string(id) + "T12:00:00Z";
        versions.push_back(v);
    }
    struct Case {
        std::uint64_t page, per_page;
        std::optional<std::uint64_t> server_id;
        std::optional<std::string> since;
        std::vector<std::uint64_t> ids;
        std::uint64_t total, pages;
    };
    // Totals count the matches after filtering. For server 1 these are 1, 3, 5 and 7, so page 2 of
    // two holds 5 and 7. For server 2, version 2 was created exactly at since and is dropped,
    // leaving 4 and 6. No match still gives one page. In the last case (page - 1) * per_page would
    // overflow 64 bits, yet the page must come out empty.
    const Case cases[] = {
        {1, 3, {}, {}, {1, 2, 3}, 7, 3}, {3, 3, {}, {}, {7}, 7, 3},
        {4, 3, {}, {}, {}, 7, 3},        {1, 7, {}, {}, {1, 2, 3, 4, 5, 6, 7}, 7, 1},
        {2, 2, 1, {}, {5, 7}, 4, 2},     {1, 50, 2, "2024-05-02 12:00:00", {4, 6}, 2, 1},
        {1, 50, 9, {}, {}, 0, 1},        {UINT64_MAX, UINT64_MAX, {}, {}, {}, 7, 1},
    };
    for (const Case& c : cases) {
        const ListingPage page =
            select_page(versions, ListingQuery{c.page, c.per_page, c.server_id, c.since});
        std::vector<std::uint64_t> ids;
        ids.reserve(page.versions.size());
        for (const VersionRecord& v : page.versions) {
            ids.push_back(v.version_id);
        }
        EXPECT_EQ(ids, c.ids) << "page " << c.page << " per_page " << c.per_page;
        EXPECT_EQ(page.total, c.total);
        EXPECT_EQ(page.pages, c.pages);
    }
}

}  // namespace
}  // namespace zv::devserver
