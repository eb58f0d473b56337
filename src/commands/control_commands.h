#pragma once

#include "commands/dispatcher.h"

namespace zv {

// The settings the user changes at once, without the password: each decodes
// its own arguments from `call` and gives the answer; none calls the
// responder. Each opens its own connection; thread-safe.

// No arguments -> the settings object: one member per setting changed at once,
// in the order of the settings table (store/settings_table.h), each a boolean
// for a flag, an integer for a count (null when automatic) and a string for a
// text ("" when not set). Today:
//   sync_paused (boolean), download_limit_kib (integer), close_to_tray (boolean),
//   start_at_login (boolean), verify_downloads (boolean), health_ping_url (string),
//   min_free_mib (integer, or null for automatic), test_archives (boolean).
// Failure texts: "DB error: " + text.
[[nodiscard]] CommandAnswer get_sync_settings(const CommandServices& services,
                                              const CommandCall& call);

// name (text), value -> the settings object after the change. Sets one setting
// changed at once: a flag's value a boolean, a count's an unsigned 32-bit
// integer (download_limit_kib: 0 = no limit), or null for a count that has an
// automatic value (min_free_mib: null = automatic, 0 = no reserve), a text's a
// string that its row's check accepts (health_ping_url: "" = no ping, else an
// http(s) address, store/ping_address.h; its failure texts come after the
// value's decoding).
// "sync_paused" set to true also stops the run this process has in progress
// (SyncCoordinator::stop), after the setting is stored.
// "start_at_login" first writes or removes the autostart entry through
// services.autostart, and stores the setting only when that succeeded.
// After a stored change, services.setting_changed (when set) is called with the
// key, on the calling thread.
// Failure texts, in the order decided: argument decoding of `name`;
// "Unknown setting: {name}"; argument decoding of `value`; "DB error: " + text;
// the autostart's text; the store's text of a failed write.
[[nodiscard]] CommandAnswer set_sync_setting(const CommandServices& services,
                                             const CommandCall& call);

// No arguments -> true when a run of this process was in progress and is now
// asked to stop (SyncCoordinator::stop: it ends within about a second with
// "Stopped — downloaded {n} file(s) ({size}) before stopping"), false when
// none was. Never fails; answers at once, without waiting for the run.
[[nodiscard]] CommandAnswer stop_sync(const CommandServices& services, const CommandCall& call);

// path (text) -> null when the folder can be used as the sync folder (it is
// created when missing). Failure texts: argument decoding; the check's
// "This folder cannot be used: {reason}" (sync/sync_folder_check.h).
[[nodiscard]] CommandAnswer check_sync_folder(const CommandServices& services,
                                              const CommandCall& call);

}  // namespace zv
