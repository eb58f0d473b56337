/*
 * Serves reads of the local records and opens a folder in the file manager. The store commands
 * follow one path: decode any arguments, open the database, query it and turn the result into
 * JSON, returning at the first error. The handlers keep no state of their own between calls; what
 * they share comes in through `services`. open_folder leaves the store alone and passes its path
 * to the folder opener.
 */
#include "commands/local_data_commands.h"

#include <chrono>
#include <utility>

#include "commands/command_answer.h"
#include "commands/command_args.h"
#include "commands/restorable_commands.h"
#include "commands/result_records.h"
#include "commands/sync_due.h"
#include "store/config.h"
#include "store/failed_files.h"
#include "store/local_db.h"
#include "store/records.h"
#include "store/run_failures.h"
#include "store/store_paths.h"
#include "sync/failure_causes.h"
#include "sync/sync_coordinator.h"

namespace zv {
// Paging is decoded before serverId, so its error wins when both are bad. `*server_id` is itself
// an optional; an empty one tells the store that no server was chosen.
CommandAnswer get_synced_files(const CommandServices& services, const CommandCall& call) {
    const CommandArgs args(call.args, call.bytes_payload, "get_synced_files");
    const auto page = args.page();
    if (!page) {
        return std::unexpected(page.error());
    }
    const auto server_id = args.optional_i64("serverId");
    if (!server_id) {
        return std::unexpected(server_id.error());
    }
    auto db = open_db(services.folders);
    if (!db) {
        return std::unexpected(db.error());
    }
    return answer_from(list_synced_files(*db, page->limit, page->offset, *server_id));
}

CommandAnswer get_sync_log(const CommandServices& services, const CommandCall& call) {
    const CommandArgs args(call.args, call.bytes_payload, "get_sync_log");
    const auto limit = args.i64("limit");
    if (!limit) {
        return std::unexpected(limit.error());
    }
    auto db = open_db(services.folders);
    if (!db) {
        return std::unexpected(db.error());
    }
    // The store's result goes to answer_from whole, as a list or an error, so it is not checked
    // here.
    return answer_from(list_sync_log(*db, *limit));
}

CommandAnswer get_sync_failures(const CommandServices& services, const CommandCall& call) {
    const CommandArgs args(call.args, call.bytes_payload, "get_sync_failures");
    const auto log_id = args.i64("logId");
    if (!log_id) {
        return std::unexpected(log_id.error());
    }
    auto db = open_db(services.folders);
    if (!db) {
        return std::unexpected(db.error());
    }
    auto lines = list_run_failures(*db, *log_id);
    if (!lines) {
        return std::unexpected(std::move(lines.error()));
    }
    return nlohmann::ordered_json(*lines);
}

// The run's failures are grouped first and the restorable causes appended, so 3 groups and 2
// causes give 5 entries with the run's own in front. The joined list is not sorted again.
CommandAnswer get_sync_problems(const CommandServices& services, const CommandCall& call) {
    const CommandArgs args(call.args, call.bytes_payload, "get_sync_problems");
    const auto log_id = args.i64("logId");
    if (!log_id) {
        return std::unexpected(log_id.error());
    }
    const auto restorable = args.optional_bool("restorable");
    if (!restorable) {
        return std::unexpected(restorable.error());
    }
    auto db = open_db(services.folders);
    if (!db) {
        return std::unexpected(db.error());
    }
    auto failures = list_failure_rows(*db, *log_id);
    if (!failures) {
        return std::unexpected(std::move(failures.error()));
    }
    nlohmann::ordered_json causes = to_json(group_failures(*failures));
    // An argument left out counts as false. When it is true, a failure of the second query
    // discards the groups already built: the caller gets an error, not a shorter list.
    if (restorable.value_or(false)) {
        auto not_restorable = restorable_causes(*db);
        if (!not_restorable) {
            return std::unexpected(std::move(not_restorable.error()));
        }
        for (auto& cause : *not_restorable) {
            causes.push_back(std::move(cause));
        }
    }
    return causes;
}

CommandAnswer get_failed_files(const CommandServices& services, const CommandCall& call) {
    const CommandArgs args(call.args, call.bytes_payload, "get_failed_files");
    const auto log_id = args.i64("logId");
    if (!log_id) {
        return std::unexpected(log_id.error());
    }
    const auto page = args.page();
    if (!page) {
        return std::unexpected(page.error());
    }
    auto db = open_db(services.folders);
    if (!db) {
        return std::unexpected(db.error());
    }
    auto files = list_failed_files(*db, *log_id, page->limit, page->offset);
    if (!files) {
        return std::unexpected(std::move(files.error()));
    }
    return to_json(*files);
}

// Once the database is open, nothing here returns an error: the reads fill the fields directly.
CommandAnswer get_sync_status(const CommandServices& services, const CommandCall& /*call*/) {
    auto db = open_db(services.folders);
    if (!db) {
        return std::unexpected(db.error());
    }
    SyncStatus status;
    // The running check goes by the path of the opened database, so it concerns that database and
    // not another one.
    status.is_running = is_sync_running(db->path());
    status.last_sync_time = get_config(*db, config_key::last_sync_time);
    status.last_message = get_config(*db, config_key::last_sync_message);
    status.files_total = count_synced_files(*db);
    status.bytes_total = total_synced_bytes(*db);
    status.next_sync_time = get_config(*db, config_key::next_sync_time);
    // The running flag must be set before this line; when it is true, the && skips is_sync_due
    // altogether.
    status.sync_due = !status.is_running && is_sync_due(*db, std::chrono::system_clock::now());
    return to_json(status);
}

CommandAnswer get_disk_usage(const CommandServices& services, const CommandCall& /*call*/) {
    auto db = open_db(services.folders);
    if (!db) {
        return std::unexpected(db.error());
    }
    DiskUsage usage;
    // The same two store functions fill get_sync_status, so both commands agree as long as the
    // records do not change.
    usage.local_files = count_synced_files(*db);
    usage.local_bytes = total_synced_bytes(*db);
    auto sync_path = get_config(*db, config_key::sync_path);
    usage.sync_path = sync_path ? std::move(*sync_path) : default_sync_path(services.folders);
    return to_json(usage);
}

CommandAnswer open_folder(const CommandServices& services, const CommandCall& call) {
    const CommandArgs args(call.args, call.bytes_payload, "open_folder");
    const auto path = args.text("path");
    if (!path) {
        return std::unexpected(path.error());
    }
    // find looks through the string's full length, so a NUL in the middle is seen. The check has
    // to come before the opener gets the path.
    if (path->find('\0') != std::string::npos) {
        return std::unexpected("Cannot open folder: the path holds a NUL character");
    }
    const auto opened = services.folder_opener.open(*path);
    if (!opened) {
        return std::unexpected("Cannot open folder: " + opened.error());
    }
    // Success carries no data, but the answer still needs a JSON value, so null is built
    // explicitly.
    return nlohmann::ordered_json(nullptr);
}

}  // namespace zv
