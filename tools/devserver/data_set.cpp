/*
 * Makes, saves and loads the data set of servers and backup versions. The generator first lays out
 * the servers and the applications each one runs, then walks days, slots, servers and applications
 * to create versions. All its random values come from one stream, so the order of the draws is
 * part of the result: a draw added, removed or moved changes the values after it. Saving and
 * loading share the file data.json in a given folder, and its member names are spelled out once in
 * the writer and once in the reader, so the two must change together.
 */
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "devserver/dev_server.h"
#include "text_file.h"

namespace zv::devserver {
namespace {

// Deterministic stream for the generator; splitmix64, so the same seed gives the
// same data set on every machine.
class SeededRandom {
  public:
    explicit SeededRandom(std::uint64_t seed) : state_(seed) {}
    // Only the counter carries over from call to call; the mixing works on a copy, so the nth
    // output depends on the seed and n alone. The unsigned arithmetic wraps modulo 2^64, which the
    // algorithm relies on.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform enough in [lo, hi] for test data.
    std::uint64_t between(std::uint64_t lo, std::uint64_t hi) {
        // An empty or one-value range returns without drawing, so the stream does not advance. A
        // shape with equal file size limits therefore gives later draws other values than a shape
        // with a real range.
        if (hi <= lo) {
            return lo;
        }
        const std::uint64_t span = hi - lo;
        // Both ends are included: between(0, 9) takes next() % 10. For the full 64-bit range span
        // + 1 would wrap to 0 and the modulo would divide by zero, hence the separate case.
        return span == UINT64_MAX ? next() : lo + next() % (span + 1);
    }

  private:
    std::uint64_t state_;
};

// One application a server can run. The extension carries its leading dot because it is appended
// directly to the file name.
struct AppKind {
    const char* name;
    const char* backup_type;
    const char* extension;
    const char* mime_type;  // nullptr: none
};

// The generator picks rows by index modulo the table size, so reordering, adding or removing rows
// changes the data set a given seed yields.
constexpr auto app_kinds = std::to_array<AppKind>({
    {"postgres", "database", ".sql.gz", "application/gzip"},
    {"nginx", "config", ".tar.gz", "application/gzip"},
    {"mysql", "database", ".sql.gz", "application/gzip"},
    {"uploads", "files", ".tar.gz", "application/gzip"},
    {"syslog", "logs", ".log.gz", "application/gzip"},
    {"redis", "database", ".rdb", nullptr},
    {"app-config", "config", ".yaml", "application/yaml"},
    {"mongodb", "database", ".archive", nullptr},
});
constexpr std::size_t app_kind_count = app_kinds.size();

constexpr auto server_kinds =
    std::to_array<const char*>({"db", "web", "app", "files", "cache", "mail"});
constexpr std::size_t server_kind_count = server_kinds.size();

// `n` in decimal, with leading zeros up to `width` digits.
std::string padded(std::uint64_t n, std::size_t width) {
    std::string text = std::to_string(n);
    // A number already wider than `width` is kept whole: padded(7, 2) is "07" and padded(123, 2)
    // is "123".
    if (text.size() < width) {
        text.insert(0, width - text.size(), '0');
    }
    return text;
}

std::string two_digits(std::uint64_t n) {
    return padded(n, 2);
}

// The day of the oldest backups of `shape`.
std::chrono::sys_days first_day(const DataSetShape& shape) {
    using namespace std::chrono;
    // A fixed day instead of today, so that the result does not depend on the clock.
    if (!shape.last_day) {
        return sys_days{year{2024} / May / 1};
    }
    // The last day counts as one of the days: 30 days ending on May 30 start on May 1. Zero days
    // gives last_day itself.
    return *shape.last_day - days{shape.days > 0 ? shape.days - 1 : 0};
}

// "YYYY-MM-DD" of the day `day` days after `first`.
std::string date_text(std::chrono::sys_days first, std::uint32_t day) {
    using namespace std::chrono;
    // The conversion carries over month and year ends: 31 days after 2024-05-01 is 2024-06-01.
    const year_month_day ymd{first + days{day}};
    // A year before 1 is refused by the command line; never negative.
    return padded(static_cast<std::uint64_t>(static_cast<int>(ymd.year())), 4) + "-" +
           two_digits(static_cast<unsigned>(ymd.month())) + "-" +
           two_digits(static_cast<unsigned>(ymd.day()));
}

// "HH:MM:SS" of a second within the day: 3661 gives "01:01:01". Hours are not wrapped, so the
// argument must stay below 86400.
std::string time_text(std::uint64_t seconds_of_day) {
    return two_digits(seconds_of_day / 3600) + ":" + two_digits(seconds_of_day / 60 % 60) + ":" +
           two_digits(seconds_of_day % 60);
}

}  // namespace

DataSet generate_data_set(const DataSetShape& shape) {
    SeededRandom rng(shape.seed);
    DataSet data;
    // Capped at the table size, since the walk through app_kinds below would otherwise give a
    // server the same application twice.
    const std::uint32_t apps = std::min<std::uint32_t>(shape.apps_per_server, app_kind_count);
    // Runs parallel to data.servers: entry s holds the app_kinds indexes of the server at position
    // s.
    std::vector<std::vector<std::size_t>> server_apps;
    for (std::uint32_t s = 1; s <= shape.servers; ++s) {
        ServerRecord server;
        server.id = s;
        // Ids start at 1 and the prefixes repeat after six servers: server 1 is "db-01", server 7
        // is "db-07".
        server.name = std::string(server_kinds[(s - 1) % server_kind_count]) + "-" + two_digits(s);
        server.hostname = server.name + ".zorvane.internal";
        // Server 300 gets 10.0.1.44.
        server.ip_address = "10.0." + std::to_string(s / 256) + "." + std::to_string(s % 256);
        server.environment = s % 3 == 0 ? "staging" : "production";
        server.agent_status = rng.between(0, 9) == 0 ? "offline" : "online";
        // A minute between 23:50 and 23:59 on the newest day of the data set.
        server.last_heartbeat = date_text(first_day(shape), shape.days > 0 ? shape.days - 1 : 0) +
                                "T23:5" + std::to_string(rng.between(0, 9)) + ":00Z";
        server.agent_version = "2.0." + std::to_string(rng.between(0, 3));
        data.servers.push_back(std::move(server));

        // Each server runs `apps` distinct applications from a seeded start.
        std::vector<std::size_t> chosen;
        const auto first = static_cast<std::size_t>(rng.between(0, app_kind_count - 1));
        for (std::uint32_t a = 0; a < apps; ++a) {
            // Wraps at the end of the table: a start of 6 with three applications gives rows 6, 7
            // and 0.
            chosen.push_back((first + a) % app_kind_count);
        }
        server_apps.push_back(std::move(chosen));
    }

    // Versions in creation order: day by day, then by slot within the day.
    std::uint64_t version_id = 1;
    // Each day is cut into equal slots: four versions a day makes slots of 21600 seconds. Zero
    // versions must not reach the division.
    const std::uint64_t slot_seconds =
        shape.versions_per_day == 0 ? 0 : 86400 / shape.versions_per_day;
    // One counter for each pair of server and application, stored flat with `apps` entries per
    // server.
    std::vector<std::uint64_t> version_numbers(static_cast<std::size_t>(shape.servers) * apps, 0);
    for (std::uint32_t day = 0; day < shape.days; ++day) {
        const std::string date = date_text(first_day(shape), day);
        for (std::uint32_t slot = 0; slot < shape.versions_per_day; ++slot) {
            for (std::uint32_t s = 0; s < shape.servers; ++s) {
                for (std::uint32_t a = 0; a < apps; ++a) {
                    const AppKind& app = app_kinds[server_apps[s][a]];
                    // With three applications per server, server position 2 and application 1 give
                    // index 7, hence backup_id 8. The backup keeps that id on every day and in
                    // every slot.
                    const std::size_t backup_index = static_cast<std::size_t>(s) * apps + a;
                    VersionRecord v;
                    // version_id runs through the whole data set, while version_number counts
                    // within one backup.
                    v.version_id = version_id++;
                    v.backup_id = backup_index + 1;
                    v.version_number = ++version_numbers[backup_index];
                    v.server_id = data.servers[s].id;
                    v.app_name = app.name;
                    v.backup_type = app.backup_type;
                    v.file_name = std::string(app.name) + "-" + date + "-" +
                                  std::to_string(slot + 1) + app.extension;
                    v.file_size = rng.between(shape.min_file_size, shape.max_file_size);
                    // The time stays inside its slot: slot 1 of four falls between 06:00:00 and
                    // 11:59:59, so a backup's versions follow each other in time. Different
                    // backups in one slot draw independently, so ascending version_id does not
                    // mean ascending created_at across backups.
                    const std::uint64_t second =
                        slot * slot_seconds +
                        rng.between(0, slot_seconds > 1 ? slot_seconds - 1 : 0);
                    v.created_at = date + "T" + time_text(second) + "Z";
                    // Left unset for kinds without a type; the file then holds null.
                    if (app.mime_type != nullptr) {
                        v.mime_type = app.mime_type;
                    }
                    v.original_path = "/var/backups/" + std::string(app.name) + "/" + v.file_name;
                    data.versions.push_back(std::move(v));
                }
            }
        }
    }
    return data;
}

namespace {

template <typename T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
    // Both branches need the same type, hence the explicit null value. An unset member is written
    // as null instead of being left out.
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json to_json(const DataSet& data) {
    // Both arrays exist from the start, so an empty data set still has the two members that
    // from_json requires. The ordered type keeps members in the order written here.
    nlohmann::ordered_json out = {{"servers", nlohmann::ordered_json::array()},
                                  {"versions", nlohmann::ordered_json::array()}};
    for (const ServerRecord& s : data.servers) {
        out["servers"].push_back({{"id", s.id},
                                  {"name", s.name},
                                  {"hostname", s.hostname},
                                  {"ip_address", optional_json(s.ip_address)},
                                  {"environment", s.environment},
                                  {"status", s.status},
                                  {"agent_status", s.agent_status},
                                  {"last_heartbeat", optional_json(s.last_heartbeat)},
                                  {"agent_version", optional_json(s.agent_version)}});
    }
    for (const VersionRecord& v : data.versions) {
        out["versions"].push_back({{"version_id", v.version_id},
                                   {"backup_id", v.backup_id},
                                   {"version_number", v.version_number},
                                   {"server_id", v.server_id},
                                   {"app_name", v.app_name},
                                   {"backup_type", v.backup_type},
                                   {"file_name", v.file_name},
                                   {"file_size", v.file_size},
                                   {"created_at", v.created_at},
                                   {"mime_type", optional_json(v.mime_type)},
                                   {"original_path", optional_json(v.original_path)}});
    }
    return out;
}

// Reads member `key` of `obj` into `out`; a missing member keeps the default
// unless `required`. Throws nlohmann type errors, reported by the caller.
template <typename T>
void read_member(const nlohmann::json& obj, const char* key, T& out, bool required) {
    // On a value that is not an object find() also returns end(), so such an entry is reported as
    // missing its first required member.
    const auto it = obj.find(key);
    if (it == obj.end()) {
        if (required) {
            throw std::runtime_error(std::string("missing member ") + key);
        }
        return;
    }
    // A null counts as present here and makes get() throw, even for a member that is not required.
    out = it->get<T>();
}

template <typename T>
void read_optional(const nlohmann::json& obj, const char* key, std::optional<T>& out) {
    // Missing and null mean the same: `out` is left as it was, which is unset for the fresh
    // records from_json passes in.
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) {
        return;
    }
    out = it->get<T>();
}

// Throws on the first problem, so a caller gets a complete data set or none. Members it does not
// ask for are ignored.
DataSet from_json(const nlohmann::json& j) {
    DataSet data;
    for (const nlohmann::json& s : j.at("servers")) {
        ServerRecord r;
        read_member(s, "id", r.id, true);
        read_member(s, "name", r.name, true);
        read_member(s, "hostname", r.hostname, true);
        read_optional(s, "ip_address", r.ip_address);
        read_member(s, "environment", r.environment, false);
        read_member(s, "status", r.status, false);
        read_member(s, "agent_status", r.agent_status, false);
        read_optional(s, "last_heartbeat", r.last_heartbeat);
        read_optional(s, "agent_version", r.agent_version);
        data.servers.push_back(std::move(r));
    }
    for (const nlohmann::json& v : j.at("versions")) {
        VersionRecord r;
        read_member(v, "version_id", r.version_id, true);
        read_member(v, "backup_id", r.backup_id, false);
        read_member(v, "version_number", r.version_number, false);
        read_member(v, "server_id", r.server_id, true);
        read_member(v, "app_name", r.app_name, true);
        read_member(v, "backup_type", r.backup_type, false);
        read_member(v, "file_name", r.file_name, true);
        read_member(v, "file_size", r.file_size, true);
        read_member(v, "created_at", r.created_at, true);
        read_optional(v, "mime_type", r.mime_type);
        read_optional(v, "original_path", r.original_path);
        data.versions.push_back(std::move(r));
    }
    return data;
}

}  // namespace

std::expected<DataSet, std::string> load_data_set(const std::string& folder) {
    const std::string path = (std::filesystem::path(folder) / "data.json").string();
    const auto text = read_text_file(path);
    if (!text) {
        return std::unexpected("Cannot read " + path);
    }
    // Syntax errors, absent arrays, wrong types and the missing member error all derive from
    // std::exception, so one handler turns them into text with the path.
    try {
        return from_json(nlohmann::json::parse(*text));
    } catch (const std::exception& e) {
        return std::unexpected("Invalid data set " + path + ": " + e.what());
    }
}

std::expected<void, std::string> save_data_set(const DataSet& data, const std::string& folder) {
    const std::string path = (std::filesystem::path(folder) / "data.json").string();
    std::error_code ec;
    // The error code overload keeps a failure from throwing. The code itself is not examined:
    // without the folder the file cannot be opened, and the stream check below reports that.
    std::filesystem::create_directories(folder, ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << to_json(data).dump(2) << '\n';
    // Closing flushes what is still buffered, and a full disk may show only then. The stream keeps
    // its failure state, so the one check after this covers opening, writing and closing.
    out.close();
    if (!out) {
        return std::unexpected("Cannot write " + path);
    }
    return {};
}

}  // namespace zv::devserver
