#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/local_db.h"

namespace zv {

// The settings the user changes at once, without signing in again: pausing the
// background loop, the download speed limit, staying in the tray and starting
// at login (plus verify_downloads, read by store/config.h). Each is one key of
// sync_config, read at the moment it is needed.
struct ControlSettings {
    // sync_paused: the background loop makes no runs (a manual run still does).
    bool sync_paused = false;
    // download_limit_kib: KiB per second for all downloads of a run together; 0 = no limit.
    std::uint32_t download_limit_kib = 0;
    // close_to_tray: closing the window hides it to the tray when a tray host exists.
    bool close_to_tray = false;
    // start_at_login: an autostart entry starts the program with the session.
    bool start_at_login = false;

    bool operator==(const ControlSettings&) const = default;
};

// Reader of the on/off keys: only the text "true" turns a setting on, so an
// absent or damaged value keeps the specified behaviour (off).
[[nodiscard]] bool read_flag(const std::optional<std::string>& text);
// The stored form of an on/off setting: "true" or "false".
[[nodiscard]] std::string_view flag_text(bool on);

// Reader of download_limit_kib: decimal digits (at most one leading "+") that
// fit 32 bits; anything else, and absent, is 0 (no limit), so a damaged value
// never throttles a run to a crawl.
[[nodiscard]] std::uint32_t read_download_limit_kib(const std::optional<std::string>& text);

// All four, read from an open store. Never fails: a failed read is absent.
[[nodiscard]] ControlSettings read_control_settings(LocalDb& db);

}  // namespace zv
