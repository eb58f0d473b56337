#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/wire_records.h"

namespace zv {

// Decoders of the wire records from an already parsed JSON value, each read
// through its record's field table (api/wire_records.h), fields in table
// order. Each gives the record, or a one-line description of the first
// mismatch, e.g.
//   "missing field `file_hash`"
//   "invalid type: string \"3\", expected u64 for field `backup_count`"
//   "invalid value: integer `-1`, expected u64 for field `id`"
//   "invalid type: null, expected a sequence"
// Rules: members matched by exact name, unknown members skipped; integers only
// as non-negative integer literals within 64 bits; texts only as strings;
// optional members may be missing or null. Whether a repeated member was
// allowed is the parser's business (parse_strict_json / parse_json).
// Thread-safe (pure).
[[nodiscard]] std::expected<StatsResponse, std::string> decode_stats(const nlohmann::json& value);
[[nodiscard]] std::expected<ServerInfo, std::string> decode_server(const nlohmann::json& value);
[[nodiscard]] std::expected<std::vector<ServerInfo>, std::string> decode_servers(
    const nlohmann::json& value);
[[nodiscard]] std::expected<UserInfo, std::string> decode_user(const nlohmann::json& value);
[[nodiscard]] std::expected<LoginResponse, std::string> decode_login(const nlohmann::json& value);
[[nodiscard]] std::expected<BackupVersion, std::string> decode_backup_version(
    const nlohmann::json& value);
[[nodiscard]] std::expected<std::vector<BackupVersion>, std::string> decode_backup_versions(
    const nlohmann::json& value);

// The paging figures from a listing's `meta`; each figure that is missing or
// not a non-negative integer literal takes its default (total 0, the page and
// page size that were asked for, pages 1). Never fails.
[[nodiscard]] PageInfo decode_page_info(const nlohmann::json& meta, std::uint32_t page,
                                        std::uint32_t per_page);

}  // namespace zv
