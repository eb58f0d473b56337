#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "api/wire_records.h"
#include "devserver/dev_server.h"

// The records of the desktop API as the server writes them: each filled from
// the data set and written through its field table (api/wire_records.h), the
// one the agent reads it by: members in wire order, absent optionals as null.

namespace zv::devserver {

struct ServerTotals {
    std::uint64_t backup_count = 0;
    std::uint64_t total_size_bytes = 0;
};

[[nodiscard]] nlohmann::ordered_json server_info_json(const ServerRecord& server,
                                                      const ServerTotals& totals);

// `server` may be null when the version names a server the data set lacks; its
// name and host name are then empty. `file_hash` is version_hash of the content.
[[nodiscard]] nlohmann::ordered_json backup_version_json(const VersionRecord& version,
                                                         const ServerRecord* server,
                                                         const std::string& file_hash);

[[nodiscard]] nlohmann::ordered_json stats_json(const DataSet& data);

// The "meta" of a listing answer.
[[nodiscard]] nlohmann::ordered_json page_info_json(const PageInfo& info);

[[nodiscard]] nlohmann::ordered_json login_json(const std::string& token,
                                                const std::string& expires_at,
                                                const std::string& username);

// {"data": data}, or with `duplicate` {"data": null, "data": data}.
[[nodiscard]] std::string envelope_text(const nlohmann::ordered_json& data, bool duplicate);

// {"data": [...], "meta": {...}}, with `duplicate` repeating "data" as above.
[[nodiscard]] std::string listing_text(const nlohmann::ordered_json& data,
                                       const nlohmann::ordered_json& meta, bool duplicate);

// {"error": message}
[[nodiscard]] std::string error_text(const std::string& message);

}  // namespace zv::devserver
