#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace zv {

// The longest health ping address that is kept.
inline constexpr std::size_t max_ping_address_bytes = 2048;

// Whether `text` may be stored as the health ping address: "" (no ping) or an
// http(s) address that the HTTP client can send to. Pure. Failure texts, in
// the order checked:
//   "The health ping address is too long (at most 2048 characters)."
//   "The health ping address cannot hold spaces or control characters."
//   "The health ping address must begin with https:// or http://."
//   "The health ping address has no server name."
[[nodiscard]] std::expected<void, std::string> check_health_ping_url(std::string_view text);

}  // namespace zv
