#pragma once

#include "commands/dispatcher.h"

namespace zv {

// The local data commands. Each decodes its own arguments from `call` and gives
// the answer; none calls the responder. The four store commands read only and
// open their own connection; thread-safe.

// limit, offset (i64), serverId (optional i64) -> array of SyncedFile, newest first.
// Failure texts: argument decoding; "DB error: " + text; the store's text of a
// failed listing (no partial list).
[[nodiscard]] CommandAnswer get_synced_files(const CommandServices& services,
                                             const CommandCall& call);

// limit (i64) -> array of SyncLogEntry, highest id first.
// Failure texts: argument decoding; "DB error: " + text; the store's text.
[[nodiscard]] CommandAnswer get_sync_log(const CommandServices& services, const CommandCall& call);

// logId (i64) -> array of strings: the failure lines that run kept, in order
// (at most 100; empty for a run without any, or without a row).
// Failure texts: argument decoding; "DB error: " + text; the store's text.
[[nodiscard]] CommandAnswer get_sync_failures(const CommandServices& services,
                                              const CommandCall& call);

// logId (i64) -> array of {cause, kind, count, example, cause_kind}: the
// failures that run kept, grouped by cause, most frequent first
// (group_failures); kind is what they are about ("version", "listing", "run"
// or "other"), cause_kind their kind (failure_kind_name: "connection",
// "disk_full", ...); empty for a run without any. With restorable (an
// optional boolean) true, the causes of the recorded backups that cannot be
// restored follow, whatever run they came from (restorable_causes in
// commands/restorable_commands.h: cause_kind "not_restorable", with
// same_as_server, note and files beside the usual members).
// Failure texts: argument decoding; "DB error: " + text; the store's text.
[[nodiscard]] CommandAnswer get_sync_problems(const CommandServices& services,
                                              const CommandCall& call);

// logId, limit, offset (i64) -> {files, total}: a page of the versions that
// run could not sync (list_failed_files), each {file_name, server_name,
// app_name, folder, error, cause_kind, version_id}, in the order they ended,
// and how many the run kept; empty for a run without any.
// Failure texts: argument decoding; "DB error: " + text; the store's text.
[[nodiscard]] CommandAnswer get_failed_files(const CommandServices& services,
                                             const CommandCall& call);

// No arguments -> SyncStatus; is_running tells whether a run (of any process)
// holds the sync lock of this database; sync_due is is_sync_due (never while
// a run holds the lock). Failure texts: "DB error: " + text.
[[nodiscard]] CommandAnswer get_sync_status(const CommandServices& services,
                                            const CommandCall& call);

// No arguments -> DiskUsage from the store's records. Failure texts: "DB error: " + text.
[[nodiscard]] CommandAnswer get_disk_usage(const CommandServices& services,
                                           const CommandCall& call);

// path (text) -> null once the file manager was started on it (no checks on
// the path beyond the opener's own, except that a path holding a NUL is
// refused: the program would be handed the shorter path before it).
// Failure texts: argument decoding; "Cannot open folder: the path holds a NUL
// character"; "Cannot open folder: " + the opener's or the system's text.
[[nodiscard]] CommandAnswer open_folder(const CommandServices& services, const CommandCall& call);

}  // namespace zv
