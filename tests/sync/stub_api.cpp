/*
 * Routes each request by method and path to a fixed server list, a listing script or a download,
 * and builds the JSON bodies that tests feed into those answers. The request handler runs on the
 * server's threads while a test may read the recorded listings, so that record is the state kept
 * under the mutex. The free functions hold no state and agree with each other on a version's
 * default content and size.
 */
#include "sync/stub_api.h"

#include <regex>
#include <utility>

namespace zv::sync_test {

StubApi::StubApi(nlohmann::json servers, ListingScript listing, DownloadScript download)
    : servers_(std::move(servers)), listing_(std::move(listing)), download_(std::move(download)) {
    // The handler captures this, so the object must stay at one address while the server lives.
    // The scripts are already in place here, since server_ is the last member constructed.
    server_.answer(
        [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
}

void StubApi::answer(const httplib::Request& req, httplib::Response& res) {
    static const std::string root = "/api/v1/desktop/";
    // regex_match needs the whole path to fit, and the group takes digits only, so a non-numeric
    // id ends in the 404 branch.
    static const std::regex download_path(root + R"(backups/(\d+)/download)");
    std::smatch download_match;
    if (req.method == "GET" && req.path == root + "servers") {
        res.set_content(nlohmann::json{{"data", servers_}}.dump(), "application/json");
    } else if (req.method == "GET" && req.path == root + "backups") {
        // std::stoull and std::stoul throw on a missing or non-numeric value, so a listing request
        // must carry both parameters.
        const auto server_id = std::stoull(req.get_param_value("server_id"));
        const auto page = static_cast<std::uint32_t>(std::stoul(req.get_param_value("page")));
        {
            // Held only for the append: the script runs after the release, so it may block or call
            // listings() without a deadlock.
            const std::lock_guard lock(mutex_);
            listings_.emplace_back(server_id, page);
        }
        const Answer answer = listing_(server_id, page);
        res.status = answer.status;
        res.set_content(answer.body, "application/json");
    } else if (req.method == "GET" && std::regex_match(req.path, download_match, download_path)) {
        const std::uint64_t version_id = std::stoull(download_match[1].str());
        // httplib would cut the body to the requested ranges after this handler returns; with them
        // cleared, the default content also goes out whole.
        const_cast<httplib::Request&>(req).ranges.clear();
        // An empty script tests false and is not called.
        if (download_ && download_(version_id, res)) {
            return;
        }
        res.set_content(stub_content(version_id), "application/octet-stream");
    } else {
        res.status = 404;
        res.set_content(R"({"error":"not found"})", "application/json");
    }
}

std::string StubApi::base_url() const {
    return server_.base_url();
}

std::vector<std::pair<std::uint64_t, std::uint32_t>> StubApi::listings() const {
    // The copy is made under the lock, so the caller can walk it while requests still arrive.
    const std::lock_guard lock(mutex_);
    return listings_;
}

nlohmann::json stub_server(std::uint64_t id, const std::string& name) {
    return {{"id", id},           {"name", name},
            {"hostname", "host"}, {"environment", "production"},
            {"status", "active"}, {"agent_status", "online"},
            {"backup_count", 0},  {"total_size_bytes", 0}};
}

std::string stub_content(std::uint64_t version_id) {
    return "content-" + std::to_string(version_id);
}

nlohmann::json stub_version(std::uint64_t version_id, std::uint64_t server_id,
                            const std::string& file_name, std::optional<std::uint64_t> file_size) {
    return {{"version_id", version_id},
            {"backup_id", version_id},
            {"version_number", 1},
            {"file_name", file_name},
            {"file_size", file_size.value_or(stub_content(version_id).size())},
            {"file_hash", "hash"},
            {"storage_path", "store/" + file_name},
            {"created_at", "2024-05-01T10:00:00Z"},
            {"app_name", "app"},
            {"backup_type", "database"},
            {"server_id", server_id},
            {"server_name", "server"},
            {"server_hostname", "host"}};
}

std::string stub_page(const nlohmann::json& versions, std::uint64_t pages) {
    return nlohmann::json{{"data", versions},
                          {"meta",
                           {{"total", (pages > 0 ? pages - 1 : 0) * 50 + versions.size()},
                            {"page", 1},
                            {"per_page", 50},
                            {"pages", pages}}}}
        .dump();
}

}  // namespace zv::sync_test
