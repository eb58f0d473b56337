#include "listing.h"

#include <charconv>

namespace zv::devserver {
namespace {

std::optional<std::uint64_t> parse_decimal(const std::string& text) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

// The agent sends its local wall-clock time ("2024-05-01 10:00:00") while
// created_at is ISO text ("2024-05-01T10:00:00Z"). This stand-in compares them as
// text after mapping 'T' to a blank and dropping a trailing 'Z', and so treats the
// agent's local time as UTC; a real server would convert time zones.
std::string normalised_time(std::string text) {
    for (char& c : text) {
        if (c == 'T') {
            c = ' ';
        }
    }
    if (!text.empty() && text.back() == 'Z') {
        text.pop_back();
    }
    return text;
}

}  // namespace

std::expected<ListingQuery, std::string> parse_listing_query(const std::string* page,
                                                             const std::string* per_page,
                                                             const std::string* server_id,
                                                             const std::string* since) {
    ListingQuery query;
    if (page != nullptr) {
        const auto value = parse_decimal(*page);
        if (!value || *value == 0) {
            return std::unexpected("Invalid page");
        }
        query.page = *value;
    }
    if (per_page != nullptr) {
        const auto value = parse_decimal(*per_page);
        if (!value || *value == 0) {
            return std::unexpected("Invalid per_page");
        }
        query.per_page = *value;
    }
    if (server_id != nullptr) {
        const auto value = parse_decimal(*server_id);
        if (!value) {
            return std::unexpected("Invalid server_id");
        }
        query.server_id = *value;
    }
    if (since != nullptr) {
        query.since = *since;
    }
    return query;
}

bool created_after(const std::string& created_at, const std::string& since) {
    return normalised_time(created_at) > normalised_time(since);
}

ListingPage select_page(const std::vector<VersionRecord>& versions, const ListingQuery& query) {
    ListingPage out;
    // Pages start at index (page-1)*per_page; guarded against overflow for huge
    // page numbers, which simply yield an empty page.
    const std::uint64_t first = query.page - 1 > UINT64_MAX / query.per_page
                                    ? UINT64_MAX
                                    : (query.page - 1) * query.per_page;
    for (const VersionRecord& v : versions) {
        if (query.server_id && v.server_id != *query.server_id) {
            continue;
        }
        if (query.since && !created_after(v.created_at, *query.since)) {
            continue;
        }
        if (out.total >= first && out.total - first < query.per_page) {
            out.versions.push_back(v);
        }
        ++out.total;
    }
    out.pages = out.total == 0 ? 1 : (out.total - 1) / query.per_page + 1;
    return out;
}

}  // namespace zv::devserver
