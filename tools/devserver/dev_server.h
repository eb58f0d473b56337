#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// A stand-in for the central backup server's desktop API, for tests, the demo
// and benchmarks. Binds to 127.0.0.1 unless told otherwise.

namespace zv::devserver {

struct ServerRecord {
    std::uint64_t id = 0;
    std::string name;
    std::string hostname;
    std::optional<std::string> ip_address;
    std::string environment = "production";
    std::string status = "active";
    std::string agent_status = "online";
    std::optional<std::string> last_heartbeat;
    std::optional<std::string> agent_version;
};

struct VersionRecord {
    std::uint64_t version_id = 0;
    std::uint64_t backup_id = 0;
    std::uint64_t version_number = 1;
    std::uint64_t server_id = 0;  // ServerRecord::id
    std::string app_name;
    std::string backup_type = "database";
    std::string file_name;
    std::uint64_t file_size = 0;  // content is version_content(version_id, file_size)
    std::string created_at;       // e.g. "2024-05-01T10:00:00Z"
    std::optional<std::string> mime_type;
    std::optional<std::string> original_path;
};

struct DataSet {
    std::vector<ServerRecord> servers;
    std::vector<VersionRecord> versions;  // listed in this order
};

// Shape of a generated data set.
struct DataSetShape {
    std::uint64_t seed = 1;
    std::uint32_t servers = 3;
    std::uint32_t apps_per_server = 2;
    std::uint32_t days = 3;
    std::uint32_t versions_per_day = 2;  // per app
    std::uint64_t min_file_size = 1024;
    std::uint64_t max_file_size = std::uint64_t{64} * 1024;
    // The day of the newest backups; nullopt: the days begin on 2024-05-01
    // (the fixed data the tests name). A data set that ends today has feeds
    // that are on time, as a live server's are.
    std::optional<std::chrono::sys_days> last_day;
};

// A deterministic data set for `shape` (same shape, same data).
[[nodiscard]] DataSet generate_data_set(const DataSetShape& shape);

// Reads a data set from a folder holding data.json (format: the DataSet fields
// above as JSON: {"servers": [...], "versions": [...]}, members named as the
// struct fields; a member left out takes the struct's default, except the ids,
// names and file_size/created_at of a version, which are required).
// Failure texts: "Cannot read {path}", "Invalid data set {path}: {what}".
[[nodiscard]] std::expected<DataSet, std::string> load_data_set(const std::string& folder);

// Writes `data` as data.json into `folder` (created if missing), in the format
// load_data_set reads. Failure texts: "Cannot write {path}".
[[nodiscard]] std::expected<void, std::string> save_data_set(const DataSet& data,
                                                             const std::string& folder);

// The deterministic content of a version: `size` bytes derived from `version_id`.
// Byte i of the content is content_byte(version_id, i).
[[nodiscard]] std::uint8_t content_byte(std::uint64_t version_id, std::uint64_t index);
[[nodiscard]] std::string version_content(std::uint64_t version_id, std::uint64_t size);
// Writes bytes offset .. offset+length-1 of the content of `version_id` to `out`
// (which holds at least `length` bytes). The fast path: 8 bytes per generator step,
// so a caller can check or produce gigabytes without holding them.
void fill_content(std::uint64_t version_id, std::uint64_t offset, char* out, std::size_t length);
// Lower-case hex SHA-256 of version_content(version_id, size), computed streaming.
[[nodiscard]] std::string version_hash(std::uint64_t version_id, std::uint64_t size);

// A version listed in Faults::changed_content has the content (and the hash)
// that version_id ^ changed_content_bit would have.
inline constexpr std::uint64_t changed_content_bit = 1ULL << 63U;

// Faults that tests switch on. Each applies to every matching request until cleared.
struct Faults {
    // Answer `endpoint` ("auth/login", "auth/logout", "stats", "servers", "backups",
    // "download") with this status and raw body instead of the real answer.
    struct CannedAnswer {
        std::string endpoint;
        int status = 500;
        std::string body;
        std::string content_type = "application/json";
    };
    std::vector<CannedAnswer> canned;
    // Downloads send the headers (with the full Content-Length) and then only this
    // many bytes of the body before the connection is dropped.
    std::optional<std::uint64_t> drop_download_after_bytes;
    // Requests to this endpoint accept the connection and then send nothing for
    // `stall_seconds` (downloads: after stall_after_bytes bytes of the body).
    std::optional<std::string> stall_endpoint;
    std::uint32_t stall_seconds = 3600;
    std::uint64_t stall_after_bytes = 0;
    // JSON answers carrying "data" (the envelopes and the backup listing) write it
    // twice: first as null, then the real value. A strict reader must refuse the
    // answer; a last-wins reader sees the real value.
    bool duplicate_members = false;
    // Downloads send their body at no more than this many bytes a second (a
    // slow link, so that a download can be watched or interrupted halfway).
    std::optional<std::uint64_t> download_bytes_per_second;
    // The listing gives these versions a wrong file_hash (the right one with
    // its last hex digit changed), so that a download checked against it fails.
    std::set<std::uint64_t> wrong_hash_versions;
    // Downloads ignore "Range" and always send the whole content with 200, as
    // a server without range support does.
    bool ignore_range = false;
    // These versions now have other content (changed_content_bit), listed with
    // its hash, as if the server's stored file had been replaced.
    std::set<std::uint64_t> changed_content;
};

struct Config {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: let the system choose
    std::string username = "demo";
    std::string password = "demo-password";
    std::uint32_t token_lifetime_seconds = 24 * 3600;  // 0: tokens expire at once
    DataSet data;
    Faults faults;
    // Every request waits this long before it is answered, as it would over a
    // link to a distant server (benchmarks, tests of a remote server).
    std::uint32_t latency_ms = 0;
};

// One observed request, for tests that check what the client sent.
struct RequestRecord {
    std::string method;
    std::string path;   // without query
    std::string query;  // raw query string, without "?"
    std::string body;
    std::optional<std::string> authorization;  // header value
    // Names as sent; values as httplib parses them, without the blanks around
    // them (so "Authorization: Bearer " with an empty token reads "Bearer").
    std::vector<std::pair<std::string, std::string>> headers;
};

// A running server. Thread-safe. Stops (and joins its threads) on destruction.
//
// The desktop API under "/api/v1/desktop/": POST auth/login, POST auth/logout,
// GET stats, GET servers, GET backups?page=&per_page=&server_id=&since=,
// GET backups/{version_id}/download (a single "Range" is served: 206 with
// Content-Range, or 416 with "Content-Range: bytes */{size}" for a range past
// the end; see byte_range_for; every answer with content carries a strong
// "ETag" of that content, and a range asked with an "If-Range" that is not
// the current ETag gets the whole content, 200). Every endpoint but login needs
// "Authorization: Bearer {token}" with a token from login that is neither expired
// nor revoked. Refusals are JSON {"error": "..."}:
//   400 "Invalid request body", "username and password are required",
//       "Invalid page", "Invalid per_page", "Invalid server_id"
//   401 "Invalid username or password", "Authentication required",
//       "Invalid or expired token"
//   404 "Backup version not found", "Not found"
//   416 "Range not satisfiable"
// A listing page beyond the last is an empty "data" array; "meta" holds total,
// page, per_page and pages (at least 1).
class DevServer {
  public:
    // Binds and starts serving on a background thread.
    // Failure texts: "Cannot listen on {host}:{port}".
    [[nodiscard]] static std::expected<std::unique_ptr<DevServer>, std::string> start(
        Config config);

    virtual ~DevServer() = default;

    [[nodiscard]] virtual int port() const = 0;
    // "http://{host}:{port}", e.g. "http://127.0.0.1:43121"
    [[nodiscard]] virtual std::string base_url() const = 0;

    // Replace the faults / the data set while running.
    virtual void set_faults(Faults faults) = 0;
    virtual void set_data(DataSet data) = 0;

    // Every request received so far, oldest first; and clearing that record.
    [[nodiscard]] virtual std::vector<RequestRecord> requests() const = 0;
    virtual void clear_requests() = 0;

    // Number of downloads of `version_id` answered with content so far, 200 or
    // 206 (counted when the headers are sent, so a dropped or stalled download
    // counts too).
    [[nodiscard]] virtual std::uint64_t downloads_served(std::uint64_t version_id) const = 0;

    virtual void stop() = 0;
};

}  // namespace zv::devserver
