#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

// Form encoding of a query value: A-Z a-z 0-9 and "-._~" stay, a blank becomes
// "+", every other byte of the UTF-8 text becomes "%" and two upper-case hex
// digits (":" gives "%3A", "+" gives "%2B"). Thread-safe (pure). Like the
// std::string it returns, throws only when out of memory (std::bad_alloc) or
// for a value longer than INT_MAX bytes (std::length_error).
[[nodiscard]] std::string form_encode(std::string_view value);

// The path and query of one page of the backup listing:
// "backups?page=P&per_page=N" then "&server_id=ID" when given, then
// "&since=" + form_encode(since) when given (also when empty).
[[nodiscard]] std::string backups_query_path(std::uint32_t page, std::uint32_t per_page,
                                             std::optional<std::uint64_t> server_id,
                                             const std::optional<std::string>& since);

}  // namespace zv
