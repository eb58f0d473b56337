#include "api/query_encoding.h"

#include <curl/curl.h>

#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

namespace zv {

std::string form_encode(std::string_view value) {
    // libcurl writes the unreserved characters as they are and every other byte
    // as "%" and upper-case hex; of the form encoding only the "+" for a blank
    // is left to do. (curl_url's own query encoding writes lower-case hex on the
    // libcurl of Debian 12, which the listing's wire form does not allow.)
    if (value.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw std::length_error("form_encode: value too long");
    }
    const std::unique_ptr<char, decltype(&curl_free)> escaped(
        curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size())), &curl_free);
    if (!escaped) {
        throw std::bad_alloc();  // libcurl's only failure here: out of memory
    }
    std::string encoded;
    const std::string_view percent_encoded{escaped.get()};
    encoded.reserve(percent_encoded.size());
    for (std::size_t at = 0; at < percent_encoded.size(); ++at) {
        if (percent_encoded.substr(at, 3) == "%20") {
            encoded += '+';
            at += 2;
        } else {
            encoded += percent_encoded[at];
        }
    }
    return encoded;
}

std::string backups_query_path(std::uint32_t page, std::uint32_t per_page,
                               std::optional<std::uint64_t> server_id,
                               const std::optional<std::string>& since) {
    std::string path =
        "backups?page=" + std::to_string(page) + "&per_page=" + std::to_string(per_page);
    if (server_id) {
        path += "&server_id=" + std::to_string(*server_id);
    }
    if (since) {
        path += "&since=" + form_encode(*since);
    }
    return path;
}

}  // namespace zv
