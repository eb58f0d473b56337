#include "devserver/dev_server.h"

#include <httplib.h>
#include <sodium.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "accepted_connections.h"
#include "byte_range.h"
#include "listing.h"
#include "token_store.h"
#include "wire_json.h"

namespace zv::devserver {
namespace {

constexpr const char* api_root = "/api/v1/desktop/";
constexpr const char* json_type = "application/json";
constexpr std::string_view bearer = "Bearer ";
constexpr std::size_t download_block = std::size_t{64} * 1024;
// Enough workers for a test's concurrent clients plus a few stalled requests.
constexpr std::size_t worker_threads = 32;
constexpr std::size_t max_request_body = std::size_t{1024} * 1024;

// httplib adds the peer's and our own address as pseudo headers; they were not
// sent by the client and would mislead tests that check its headers.
bool is_pseudo_header(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
           name == "LOCAL_PORT";
}

// The token of "Authorization: Bearer {token}". httplib strips the blanks around
// header values, so an empty token arrives as the bare word "Bearer".
std::optional<std::string> bearer_token(const httplib::Request& req) {
    const std::string value = req.get_header_value("Authorization");
    if (value == "Bearer") {
        return std::string();
    }
    if (!value.starts_with(bearer)) {
        return std::nullopt;
    }
    return value.substr(bearer.size());
}

const std::string* param(const httplib::Request& req, const char* name) {
    const auto it = req.params.find(name);
    return it == req.params.end() ? nullptr : &it->second;
}

void answer(httplib::Response& res, int status, const std::string& body,
            const char* content_type = json_type) {
    res.status = status;
    res.set_content(body, content_type);
}

// The ETag of the content of `content_id` at `size` bytes.
std::string content_etag(std::uint64_t content_id, std::uint64_t size) {
    return "\"" + std::to_string(content_id) + "-" + std::to_string(size) + "\"";
}

// The id whose generated content a version has now.
std::uint64_t content_id(std::uint64_t version_id, const Faults& faults) {
    return faults.changed_content.contains(version_id) ? version_id ^ changed_content_bit
                                                       : version_id;
}

// A well-formed SHA-256 that is not the content's: the last hex digit changed.
std::string wrong_hash(std::string hash) {
    if (!hash.empty()) {
        hash.back() = hash.back() == '0' ? '1' : '0';
    }
    return hash;
}

// State that one download carries from chunk to chunk. Offsets given to the
// content provider count from the start of this answer's body, which holds
// the content from `first` on.
struct DownloadState {
    std::uint64_t content_id = 0;
    std::uint64_t first = 0;
    std::optional<std::uint64_t> drop_after;
    std::optional<std::uint64_t> stall_after;
    std::uint32_t stall_seconds = 0;
    std::optional<std::uint64_t> bytes_per_second;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::string block = std::string(download_block, '\0');
};

class HttpDevServer final : public DevServer {
  public:
    explicit HttpDevServer(Config config)
        : host_(std::move(config.host)),
          username_(std::move(config.username)),
          password_(std::move(config.password)),
          data_(std::move(config.data)),
          faults_(std::move(config.faults)),
          tokens_(config.token_lifetime_seconds),
          latency_(config.latency_ms) {}

    ~HttpDevServer() override { stop(); }

    HttpDevServer(const HttpDevServer&) = delete;
    HttpDevServer& operator=(const HttpDevServer&) = delete;

    std::expected<void, std::string> begin(int requested_port);

    int port() const override { return port_; }
    std::string base_url() const override {
        return "http://" + host_ + ":" + std::to_string(port_);
    }

    void set_faults(Faults faults) override {
        const std::lock_guard lock(mutex_);
        faults_ = std::move(faults);
    }
    void set_data(DataSet data) override {
        const std::lock_guard lock(mutex_);
        data_ = std::move(data);
    }
    std::vector<RequestRecord> requests() const override {
        const std::lock_guard lock(mutex_);
        return requests_;
    }
    void clear_requests() override {
        const std::lock_guard lock(mutex_);
        requests_.clear();
    }
    std::uint64_t downloads_served(std::uint64_t version_id) const override {
        const std::lock_guard lock(mutex_);
        const auto it = downloads_.find(version_id);
        return it == downloads_.end() ? 0 : it->second;
    }

    void stop() override;

  private:
    void install_routes();
    // Records the request and applies the faults and the token check that come
    // before an endpoint's own work. True when the answer is already given.
    bool intercepted(const httplib::Request& req, httplib::Response& res,
                     const std::string& endpoint);
    // Sleeps up to `seconds`; false when the server began stopping meanwhile.
    bool stall(std::uint32_t seconds);
    // Sleeps until `due`; false when the server began stopping meanwhile.
    bool pause_until(std::chrono::steady_clock::time_point due);
    std::string memoised_hash(std::uint64_t version_id, std::uint64_t size);

    void login(const httplib::Request& req, httplib::Response& res);
    void logout(const httplib::Request& req, httplib::Response& res);
    void stats(httplib::Response& res);
    void servers(httplib::Response& res);
    void backups(const httplib::Request& req, httplib::Response& res);
    void download(const httplib::Request& req, httplib::Response& res);
    bool send_chunk(DownloadState& state, std::uint64_t offset, std::uint64_t length,
                    httplib::DataSink& sink);

    const std::string host_;
    const std::string username_;
    const std::string password_;
    int port_ = 0;
    httplib::Server http_;

    std::mutex lifecycle_mutex_;  // serialises stop() and guards listener_
    std::thread listener_;
    std::atomic<bool> listener_done_ = false;

    // Guarded by mutex_ (handlers run on httplib's worker threads):
    mutable std::mutex mutex_;
    std::condition_variable stopping_changed_;
    bool stopping_ = false;
    DataSet data_;
    Faults faults_;
    TokenStore tokens_;
    std::vector<RequestRecord> requests_;
    std::map<std::uint64_t, std::uint64_t> downloads_;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> hashes_;

    const std::chrono::milliseconds latency_;
};

std::expected<void, std::string> HttpDevServer::begin(int requested_port) {
    const std::string failure = "Cannot listen on " + host_ + ":" + std::to_string(requested_port);
    install_routes();
    // httplib's default also sets SO_REUSEPORT, which would let a second server
    // bind a port that is already taken.
    http_.set_socket_options([](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    http_.set_tcp_nodelay(true);
    http_.set_payload_max_length(max_request_body);
    // httplib takes ownership of the queue it is handed and deletes it.
    http_.new_task_queue = [] { return new httplib::ThreadPool(worker_threads); };

    if (requested_port == 0) {
        port_ = http_.bind_to_any_port(host_);
        if (port_ <= 0) {
            return std::unexpected(failure);
        }
    } else {
        if (!http_.bind_to_port(host_, requested_port)) {
            return std::unexpected(failure);
        }
        port_ = requested_port;
    }
    {
        const std::lock_guard lock(lifecycle_mutex_);
        listener_ = std::thread([this] {
            (void)http_.listen_after_bind();
            listener_done_ = true;
        });
    }
    // The socket already accepts into its backlog; wait until the accept loop runs
    // so that callers may stop() at once without racing its start.
    for (int i = 0; i < 5000 && !http_.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!http_.is_running()) {
        stop();
        return std::unexpected(failure);
    }
    return {};
}

void HttpDevServer::stop() {
    const std::lock_guard lifecycle(lifecycle_mutex_);
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // Wake stalled handlers first: httplib's stop joins its workers.
    stopping_changed_.notify_all();
    if (!listener_.joinable()) {
        return;
    }
    // httplib ignores a stop that comes before its accept loop runs, and must be
    // told only once; so wait for the loop (or its early end), then stop it.
    while (!http_.is_running() && !listener_done_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (http_.is_running()) {
        http_.stop();
    }
    shut_down_accepted_connections(port_);
    listener_.join();
}

bool HttpDevServer::stall(std::uint32_t seconds) {
    std::unique_lock lock(mutex_);
    return !stopping_changed_.wait_for(lock, std::chrono::seconds(seconds),
                                       [this] { return stopping_; });
}

bool HttpDevServer::pause_until(std::chrono::steady_clock::time_point due) {
    std::unique_lock lock(mutex_);
    return !stopping_changed_.wait_until(lock, due, [this] { return stopping_; });
}

void HttpDevServer::install_routes() {
    const std::string root = api_root;
    auto route = [this](std::string endpoint, auto handler) {
        return [this, endpoint = std::move(endpoint), handler](const httplib::Request& req,
                                                               httplib::Response& res) {
            if (!intercepted(req, res, endpoint)) {
                handler(req, res);
            }
        };
    };
    http_.Post(root + "auth/login",
               route("auth/login", [this](const auto& req, auto& res) { login(req, res); }));
    http_.Post(root + "auth/logout",
               route("auth/logout", [this](const auto& req, auto& res) { logout(req, res); }));
    http_.Get(root + "stats", route("stats", [this](const auto&, auto& res) { stats(res); }));
    http_.Get(root + "servers", route("servers", [this](const auto&, auto& res) { servers(res); }));
    http_.Get(root + "backups",
              route("backups", [this](const auto& req, auto& res) { backups(req, res); }));
    http_.Get(root + "backups/([^/]+)/download",
              route("download", [this](const auto& req, auto& res) { download(req, res); }));

    // Anything else is recorded too, and refused the way the API refuses.
    const auto unknown = [this](const httplib::Request& req, httplib::Response& res) {
        (void)intercepted(req, res, "");
        answer(res, 404, error_text("Not found"));
    };
    http_.Get(".*", unknown);
    http_.Post(".*", unknown);
    http_.Put(".*", unknown);
    http_.Patch(".*", unknown);
    http_.Delete(".*", unknown);
}

bool HttpDevServer::intercepted(const httplib::Request& req, httplib::Response& res,
                                const std::string& endpoint) {
    RequestRecord record;
    record.method = req.method;
    record.path = req.path;
    if (const auto q = req.target.find('?'); q != std::string::npos) {
        record.query = req.target.substr(q + 1);
    }
    record.body = req.body;
    if (req.has_header("Authorization")) {
        record.authorization = req.get_header_value("Authorization");
    }
    for (const auto& [name, value] : req.headers) {
        if (!is_pseudo_header(name)) {
            record.headers.emplace_back(name, value);
        }
    }

    Faults faults;
    {
        const std::lock_guard lock(mutex_);
        requests_.push_back(std::move(record));
        faults = faults_;
    }
    if (latency_.count() > 0) {
        std::this_thread::sleep_for(latency_);
    }
    if (endpoint.empty()) {
        return true;
    }
    // A download's stall happens inside its body (see send_chunk).
    if (faults.stall_endpoint == endpoint && endpoint != "download") {
        if (!stall(faults.stall_seconds)) {
            answer(res, 503, error_text("Server is stopping"));
            return true;
        }
    }
    for (const Faults::CannedAnswer& canned : faults.canned) {
        if (canned.endpoint == endpoint) {
            answer(res, canned.status, canned.body, canned.content_type.c_str());
            return true;
        }
    }
    if (endpoint == "auth/login") {
        return false;
    }
    const auto token = bearer_token(req);
    if (!token) {
        answer(res, 401, error_text("Authentication required"));
        return true;
    }
    const std::lock_guard lock(mutex_);
    if (!tokens_.valid(*token, TokenStore::Clock::now())) {
        answer(res, 401, error_text("Invalid or expired token"));
        return true;
    }
    return false;
}

void HttpDevServer::login(const httplib::Request& req, httplib::Response& res) {
    nlohmann::json body;
    try {
        body = nlohmann::json::parse(req.body);
    } catch (const nlohmann::json::exception&) {
        answer(res, 400, error_text("Invalid request body"));
        return;
    }
    if (!body.is_object()) {
        answer(res, 400, error_text("Invalid request body"));
        return;
    }
    const auto username = body.find("username");
    const auto password = body.find("password");
    if (username == body.end() || password == body.end() || !username->is_string() ||
        !password->is_string()) {
        answer(res, 400, error_text("username and password are required"));
        return;
    }
    if (username->get_ref<const std::string&>() != username_ ||
        password->get_ref<const std::string&>() != password_) {
        answer(res, 401, error_text("Invalid username or password"));
        return;
    }
    TokenStore::Issued issued;
    bool duplicate = false;
    {
        const std::lock_guard lock(mutex_);
        issued = tokens_.issue(TokenStore::Clock::now());
        duplicate = faults_.duplicate_members;
    }
    answer(res, 200,
           envelope_text(login_json(issued.token, issued.expires_at, username_), duplicate));
}

void HttpDevServer::logout(const httplib::Request& req, httplib::Response& res) {
    // The token check has already made sure there is one.
    const std::string token = bearer_token(req).value_or("");
    bool duplicate = false;
    {
        const std::lock_guard lock(mutex_);
        tokens_.revoke(token);
        duplicate = faults_.duplicate_members;
    }
    answer(res, 200, envelope_text(nullptr, duplicate));
}

void HttpDevServer::stats(httplib::Response& res) {
    const std::lock_guard lock(mutex_);
    answer(res, 200, envelope_text(stats_json(data_), faults_.duplicate_members));
}

void HttpDevServer::servers(httplib::Response& res) {
    const std::lock_guard lock(mutex_);
    std::map<std::uint64_t, ServerTotals> totals;
    for (const VersionRecord& v : data_.versions) {
        ServerTotals& t = totals[v.server_id];
        ++t.backup_count;
        t.total_size_bytes += v.file_size;
    }
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ServerRecord& s : data_.servers) {
        list.push_back(server_info_json(s, totals[s.id]));
    }
    answer(res, 200, envelope_text(list, faults_.duplicate_members));
}

std::string HttpDevServer::memoised_hash(std::uint64_t version_id, std::uint64_t size) {
    const auto key = std::make_pair(version_id, size);
    {
        const std::lock_guard lock(mutex_);
        if (const auto it = hashes_.find(key); it != hashes_.end()) {
            return it->second;
        }
    }
    // Hashed outside the lock: a large version takes a while, and other requests
    // must not wait for it. Two racing requests at worst hash it twice.
    std::string hash = version_hash(version_id, size);
    const std::lock_guard lock(mutex_);
    hashes_.emplace(key, hash);
    return hash;
}

void HttpDevServer::backups(const httplib::Request& req, httplib::Response& res) {
    const auto query = parse_listing_query(param(req, "page"), param(req, "per_page"),
                                           param(req, "server_id"), param(req, "since"));
    if (!query) {
        answer(res, 400, error_text(query.error()));
        return;
    }
    ListingPage page;
    std::map<std::uint64_t, ServerRecord> servers;
    Faults faults;
    {
        const std::lock_guard lock(mutex_);
        page = select_page(data_.versions, *query);
        for (const ServerRecord& s : data_.servers) {
            servers.emplace(s.id, s);
        }
        faults = faults_;
    }
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const VersionRecord& v : page.versions) {
        const auto server = servers.find(v.server_id);
        std::string hash = memoised_hash(content_id(v.version_id, faults), v.file_size);
        if (faults.wrong_hash_versions.contains(v.version_id)) {
            hash = wrong_hash(std::move(hash));
        }
        list.push_back(
            backup_version_json(v, server == servers.end() ? nullptr : &server->second, hash));
    }
    const nlohmann::ordered_json meta = page_info_json({.total = page.total,
                                                        .page = query->page,
                                                        .per_page = query->per_page,
                                                        .pages = page.pages});
    answer(res, 200, listing_text(list, meta, faults.duplicate_members));
}

void HttpDevServer::download(const httplib::Request& req, httplib::Response& res) {
    const std::string& id_text = req.matches[1].str();
    std::uint64_t id = 0;
    const char* end = id_text.data() + id_text.size();
    const auto [ptr, ec] = std::from_chars(id_text.data(), end, id);
    const bool parsed = ec == std::errc() && ptr == end;

    auto state = std::make_shared<DownloadState>();
    std::optional<std::uint64_t> size;
    bool ignore_range = false;
    {
        const std::lock_guard lock(mutex_);
        if (parsed) {
            const auto it =
                std::find_if(data_.versions.begin(), data_.versions.end(),
                             [id](const VersionRecord& v) { return v.version_id == id; });
            if (it != data_.versions.end()) {
                size = it->file_size;
            }
        }
        state->content_id = content_id(id, faults_);
        state->drop_after = faults_.drop_download_after_bytes;
        state->bytes_per_second = faults_.download_bytes_per_second;
        if (faults_.stall_endpoint == "download") {
            state->stall_after = faults_.stall_after_bytes;
            state->stall_seconds = faults_.stall_seconds;
        }
        ignore_range = faults_.ignore_range;
    }
    if (!size) {
        answer(res, 404, error_text("Backup version not found"));
        return;
    }
    // httplib would cut the body again by the request's ranges; the body
    // below is already the range that was asked for.
    const std::string range_header = req.get_header_value("Range");
    const_cast<httplib::Request&>(req).ranges.clear();
    // A strong validator of exactly these bytes: another content (a changed
    // file, another size) has another one. A range asked "If-Range" another
    // validator is answered with the whole current content.
    const std::string etag = content_etag(state->content_id, *size);
    const bool same_content =
        !req.has_header("If-Range") || req.get_header_value("If-Range") == etag;
    const ByteRange range =
        ignore_range || !same_content ? ByteRange{} : byte_range_for(range_header, *size);
    if (range.answer == ByteRange::Answer::unsatisfiable) {
        res.set_header("Content-Range", "bytes */" + std::to_string(*size));
        answer(res, 416, error_text("Range not satisfiable"));
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        ++downloads_[id];
    }
    std::uint64_t length = *size;
    res.status = 200;
    res.set_header("ETag", etag);
    if (range.answer == ByteRange::Answer::part) {
        res.status = 206;
        state->first = range.first;
        length = range.length;
        res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                            std::to_string(range.first + range.length - 1) + "/" +
                                            std::to_string(*size));
    }
    if (length == 0) {
        res.set_content("", "application/octet-stream");
        return;
    }
    res.set_content_provider(
        length, "application/octet-stream",
        [this, state](std::size_t offset, std::size_t chunk, httplib::DataSink& sink) {
            return send_chunk(*state, offset, chunk, sink);
        });
}

// Returning false makes httplib drop the connection after the bytes sent so
// far, which is exactly the truncated body the drop fault asks for.
bool HttpDevServer::send_chunk(DownloadState& state, std::uint64_t offset, std::uint64_t length,
                               httplib::DataSink& sink) {
    if (state.stall_after && offset >= *state.stall_after) {
        state.stall_after.reset();
        if (!stall(state.stall_seconds)) {
            return false;
        }
    }
    if (state.drop_after && offset >= *state.drop_after) {
        return false;
    }
    std::uint64_t n = std::min<std::uint64_t>(length, download_block);
    if (state.bytes_per_second) {
        // Byte `offset` is due offset/rate seconds after the start; small
        // chunks (about 20 a second) keep the pace even.
        const std::uint64_t rate = std::max<std::uint64_t>(*state.bytes_per_second, 1);
        const auto due =
            state.started +
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(
                static_cast<double>(offset) / static_cast<double>(rate)));
        if (!pause_until(due)) {
            return false;
        }
        n = std::min(n, std::max<std::uint64_t>(rate / 20, 1));
    }
    for (const auto& limit : {state.stall_after, state.drop_after}) {
        if (limit && *limit > offset) {
            n = std::min(n, *limit - offset);
        }
    }
    fill_content(state.content_id, state.first + offset, state.block.data(), n);
    return sink.write(state.block.data(), n);
}

}  // namespace

std::expected<std::unique_ptr<DevServer>, std::string> DevServer::start(Config config) {
    if (sodium_init() < 0) {
        return std::unexpected("Cannot initialise libsodium");
    }
    const int requested_port = config.port;
    auto server = std::make_unique<HttpDevServer>(std::move(config));
    if (auto started = server->begin(requested_port); !started) {
        return std::unexpected(started.error());
    }
    return server;
}

}  // namespace zv::devserver
