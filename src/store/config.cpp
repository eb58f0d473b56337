/*
 * Stores settings as text in sync_config and reads them back by key. The desktop token passes
 * through the store's token protector in both directions, so callers handle only its plain text.
 * Reads turn a failure into an absent value, while writes and deletes report it.
 */
#include "store/config.h"

#include "store/statement.h"
#include "store/stored_decimal.h"

namespace zv {
namespace {

// The width decides what overflows: "4294967296" gives 15 for 32 bits but is read as it stands for
// 64.
template <typename Unsigned>
Unsigned read_interval(const std::optional<std::string>& text) {
    if (!text) {
        return default_interval_minutes;
    }
    return read_stored_decimal<Unsigned>(*text).value_or(default_interval_minutes);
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
    // Must test the same key as set_config, or the caller would get the protected form as the
    // token.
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
        // Protected before any SQL runs, so a failure here leaves the value already stored as it
        // was.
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

}  // namespace zv
