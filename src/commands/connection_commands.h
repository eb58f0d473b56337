#pragma once

#include <expected>
#include <string>

#include "commands/dispatcher.h"
#include "commands/result_records.h"
#include "platform/known_folders.h"

namespace zv {

// The label every sign-in sends with the user name and password.
inline constexpr std::string_view sign_in_label = "Desktop Sync Agent";

// The configuration load: reads the eight AppConfig fields from a new
// connection (server_url and username "" when absent, sync_path the default
// sync folder when absent, interval_minutes 15 when absent or unreadable,
// is_authenticated = desktop_token present and not empty, verify_downloads
// true unless the key holds "false").
// Failure texts: "DB error: " + the store's text (only the open can fail).
// Thread-safe: each call uses its own connection.
[[nodiscard]] std::expected<AppConfig, std::string> load_app_config(const KnownFolders& folders);

// The connection commands. Each decodes its own arguments from `call` and
// gives the answer; none calls the responder. Blocking (they may wait on the
// server); thread-safe, each call uses its own connection and client.

// serverUrl, username, password -> LoginResponse as received. Stores nothing.
// Failure texts: argument decoding; the sign-in's failure text unchanged.
[[nodiscard]] CommandAnswer authenticate(const CommandServices& services, const CommandCall& call);

// serverUrl, username, password, syncPath, intervalMinutes, and optionally
// the settings whose row names a save argument (store/settings_table.h), in
// the table's order: downloadLimitKib (an unsigned 32-bit integer, KiB/s, 0 =
// no limit), verifyDownloads and notifySyncChanges (booleans); absent or null
// leaves the stored setting as it is -> AppConfig after the save.
// A syncPath that is not an absolute path (empty, relative, or holding a NUL)
// is refused before anything is sent, with check_sync_folder_path's text
// ("This folder cannot be used: the path is not absolute"); the folder itself
// is not looked at (the page's check_sync_folder does that).
// Signs in first; only on success writes server_url, username, sync_path,
// interval_minutes, desktop_token, token_expires_at, signed_in_at (and the
// settings given) in one
// transaction, so that other connections see all of them or none; then calls
// services.config_saved, if set.
// Signing in to another server than the stored one (server_origin differs)
// also deletes last_sync_time in that transaction; recorded files and rows stay.
// Failure texts: argument decoding; the folder's text; the sign-in's failure
// text; "DB error: " + text;
// the store's text of a failed write (nothing of this save is then kept).
[[nodiscard]] CommandAnswer save_app_config(const CommandServices& services,
                                            const CommandCall& call);

// No arguments -> AppConfig. Failure texts: "DB error: " + text.
[[nodiscard]] CommandAnswer get_app_config(const CommandServices& services,
                                           const CommandCall& call);

// No arguments -> null. Best-effort logout when server_url and desktop_token are
// both stored, then deletes desktop_token, token_expires_at, last_sync_time and
// last_sync_message, ignoring failures. Failure texts: "DB error: " + text.
[[nodiscard]] CommandAnswer disconnect(const CommandServices& services, const CommandCall& call);

}  // namespace zv
