#include "store/config.h"

#include <charconv>

#include "store/statement.h"

namespace zv {
namespace {

template <typename Unsigned>
Unsigned read_interval(const std::optional<std::string>& text) {
    if (!text) {
        return default_interval_minutes;
    }
    std::string_view digits = *text;
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    // from_chars alone would also take a "-" for signed types and stop quietly
    // at the first non-digit, so the whole text is checked first.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return default_interval_minutes;
    }
    Unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return default_interval_minutes;
    }
    return value;
}

}  // namespace

std::optional<std::string> get_config(LocalDb& db, std::string_view key) {
    auto statement =
        prepare_bound(db.handle(), "SELECT value FROM sync_config WHERE key = ?1", key);
    if (!statement) {
        return std::nullopt;
    }
    const auto row = statement->step();
    if (!row || !*row) {
        return std::nullopt;
    }
    auto value = statement->text(0);
    if (!value) {
        return std::nullopt;
    }
    if (key == config_key::desktop_token) {
        return db.token_protector().unprotect(*value);
    }
    return std::move(*value);
}

std::expected<void, std::string> set_config(LocalDb& db, std::string_view key,
                                            std::string_view value) {
    constexpr std::string_view upsert =
        "INSERT INTO sync_config (key, value) VALUES (?1, ?2) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value";
    if (key == config_key::desktop_token) {
        const auto protected_value = db.token_protector().protect(value);
        if (!protected_value) {
            return std::unexpected(protected_value.error());
        }
        return execute(db.handle(), upsert, key, *protected_value);
    }
    return execute(db.handle(), upsert, key, value);
}

std::expected<void, std::string> delete_config(LocalDb& db, std::string_view key) {
    return execute(db.handle(), "DELETE FROM sync_config WHERE key = ?1", key);
}

std::uint32_t read_interval_minutes_u32(const std::optional<std::string>& text) {
    return read_interval<std::uint32_t>(text);
}

std::uint64_t read_interval_minutes_u64(const std::optional<std::string>& text) {
    return read_interval<std::uint64_t>(text);
}

bool read_verify_downloads(const std::optional<std::string>& text) {
    return text != verify_downloads_text(false);
}

std::string_view verify_downloads_text(bool verify) {
    return verify ? "true" : "false";
}

bool read_notify_sync_changes(const std::optional<std::string>& text) {
    return text != verify_downloads_text(false);
}

}  // namespace zv
