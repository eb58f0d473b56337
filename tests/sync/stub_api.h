#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/scripted_server.h"

namespace zv::sync_test {

// A scripted stand-in for the desktop API on 127.0.0.1, for listing shapes the
// reference server never produces (an empty page before the last one, one
// server's listing failing while another's works, one download failing among
// others). It answers "servers" with a fixed list, "backups" through a script,
// and every download with the bytes "content-{version_id}" unless a download
// script answers it; any other request gets a 404. It checks no token. Built
// on the tests' one scripted server, which stops it on destruction.
class StubApi {
  public:
    struct Answer {
        int status = 200;
        std::string body;
    };
    // (server_id, page) -> the listing answer.
    using ListingScript = std::function<Answer(std::uint64_t server_id, std::uint32_t page)>;

    // (version_id, response) -> true when it answered the download itself,
    // whose answer is then sent as it is (a 206 is not cut again by the
    // request's range). Runs on the server's threads, several at once.
    using DownloadScript = std::function<bool(std::uint64_t version_id, httplib::Response& res)>;

    StubApi(nlohmann::json servers, ListingScript listing, DownloadScript download = {});
    ~StubApi() = default;
    StubApi(const StubApi&) = delete;
    StubApi& operator=(const StubApi&) = delete;

    [[nodiscard]] std::string base_url() const;
    // Every listing asked so far, oldest first.
    [[nodiscard]] std::vector<std::pair<std::uint64_t, std::uint32_t>> listings() const;
    // Every request received so far, oldest first.
    [[nodiscard]] std::vector<testing::ScriptedServer::Received> received() const {
        return server_.received();
    }

  private:
    void answer(const httplib::Request& req, httplib::Response& res);

    const nlohmann::json servers_;
    const ListingScript listing_;
    const DownloadScript download_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> listings_;  // guarded by mutex_
    // Last: destroyed (and so stopped) first, while the scripts it calls still live.
    testing::ScriptedServer server_;
};

[[nodiscard]] nlohmann::json stub_server(std::uint64_t id, const std::string& name);
// What a download of `version_id` sends unless a download script answers it.
[[nodiscard]] std::string stub_content(std::uint64_t version_id);
// A listed version; its file_size is only what the listing says, by default
// the length of stub_content.
[[nodiscard]] nlohmann::json stub_version(std::uint64_t version_id, std::uint64_t server_id,
                                          const std::string& file_name,
                                          std::optional<std::uint64_t> file_size = std::nullopt);
// A listing answer body: {"data": versions, "meta": {..., "pages": pages}},
// its total as if every page before the last were full (50 versions).
[[nodiscard]] std::string stub_page(const nlohmann::json& versions, std::uint64_t pages);

}  // namespace zv::sync_test
