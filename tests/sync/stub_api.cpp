#include "sync/stub_api.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

namespace zv::sync_test {

StubApi::StubApi(nlohmann::json servers, ListingScript listing, DownloadScript download)
    : server_(std::make_unique<httplib::Server>()) {
    const std::string root = "/api/v1/desktop/";
    server_->Get(root + "servers", [servers](const httplib::Request&, httplib::Response& res) {
        res.set_content(nlohmann::json{{"data", servers}}.dump(), "application/json");
    });
    server_->Get(
        root + "backups", [this, listing](const httplib::Request& req, httplib::Response& res) {
            const auto server_id = std::stoull(req.get_param_value("server_id"));
            const auto page = static_cast<std::uint32_t>(std::stoul(req.get_param_value("page")));
            {
                std::lock_guard lock(mutex_);
                listings_.emplace_back(server_id, page);
            }
            const Answer answer = listing(server_id, page);
            res.status = answer.status;
            res.set_content(answer.body, "application/json");
        });
    server_->Get(root + R"(backups/(\d+)/download)",
                 [download](const httplib::Request& req, httplib::Response& res) {
                     if (download && download(std::stoull(req.matches[1].str()), res)) {
                         return;
                     }
                     res.set_content(stub_content(std::stoull(req.matches[1].str())),
                                     "application/octet-stream");
                 });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("the stub API cannot listen on 127.0.0.1");
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only reaches a server that has begun listening.
    while (!server_->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

StubApi::~StubApi() {
    server_->stop();
    thread_.join();
}

std::string StubApi::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::pair<std::uint64_t, std::uint32_t>> StubApi::listings() const {
    std::lock_guard lock(mutex_);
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
