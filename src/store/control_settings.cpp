/*
 * Turns the stored texts of four settings into typed values, each fetched by its own get_config
 * call, with off or 0 for text that does not parse.
 */
#include "store/control_settings.h"

#include <charconv>

#include "store/config.h"

namespace zv {

bool read_flag(const std::optional<std::string>& text) {
    // An absent value compares unequal to the text, and so do "TRUE" and "1".
    return text == flag_text(true);
}

std::string_view flag_text(bool on) {
    return on ? "true" : "false";
}

std::uint32_t read_download_limit_kib(const std::optional<std::string>& text) {
    if (!text || text->empty()) {
        return 0;
    }
    std::string_view digits = *text;
    // from_chars accepts no "+", so one is dropped; "++5" leaves "+5", which the next test
    // refuses.
    if (digits.front() == '+') {
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') {
        return 0;
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops at the first non-digit without an error: "512k" gives 512 with `end` at the
    // "k", so the end is compared too.
    if (error != std::errc{} || end != digits.data() + digits.size()) {
        return 0;
    }
    return value;
}

ControlSettings read_control_settings(LocalDb& db) {
    return ControlSettings{
        .sync_paused = read_flag(get_config(db, config_key::sync_paused)),
        .download_limit_kib =
            read_download_limit_kib(get_config(db, config_key::download_limit_kib)),
        .close_to_tray = read_flag(get_config(db, config_key::close_to_tray)),
        .start_at_login = read_flag(get_config(db, config_key::start_at_login)),
    };
}

}  // namespace zv
