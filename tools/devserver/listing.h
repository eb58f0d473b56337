#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "devserver/dev_server.h"

// Filtering and paging of the backup listing, apart from HTTP.

namespace zv::devserver {

struct ListingQuery {
    std::uint64_t page = 1;
    std::uint64_t per_page = 50;
    std::optional<std::uint64_t> server_id;
    std::optional<std::string> since;
};

// Reads the decoded query parameters (nullptr: parameter absent). page defaults
// to 1 and per_page to 50; both must be decimal integers of at least 1.
// Failure texts: "Invalid page", "Invalid per_page", "Invalid server_id".
[[nodiscard]] std::expected<ListingQuery, std::string> parse_listing_query(
    const std::string* page, const std::string* per_page, const std::string* server_id,
    const std::string* since);

// True when `created_at` lies after `since`.
[[nodiscard]] bool created_after(const std::string& created_at, const std::string& since);

struct ListingPage {
    std::vector<VersionRecord> versions;  // this page, in data set order
    std::uint64_t total = 0;              // matching versions on every page
    std::uint64_t pages = 1;              // at least 1, also when nothing matches
};

[[nodiscard]] ListingPage select_page(const std::vector<VersionRecord>& versions,
                                      const ListingQuery& query);

}  // namespace zv::devserver
