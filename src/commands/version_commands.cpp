/*
 * Lists the recorded versions of one feed page by page, and saves a copy of one version to a place
 * the user picks. Both commands check their arguments before they open the store, so a malformed
 * call is refused first. Listing continues from a cursor of creation time and id that the page
 * sends back, or starts at the version found for a given moment. Copying looks the version up,
 * closes that scope, and only then copies, reporting its progress through the sync environment's
 * sink.
 */
#include "commands/version_commands.h"

#include <optional>
#include <string>
#include <utility>

#include "commands/command_args.h"
#include "commands/version_lookup.h"
#include "restore/recorded_file_check.h"
#include "restore/version_copy.h"
#include "store/version_state.h"

namespace zv {
namespace {

constexpr std::int64_t default_page_versions = 100;

// Builds the entry by hand because it needs more than the SyncedFile: created_at comes from the
// surrounding record, and state is worked out from status and archive_check together. A missing
// created_at or archive_check goes out as null, so the keys are the same for each version.
nlohmann::ordered_json version_json(const RecordedVersion& version) {
    const SyncedFile& file = version.file;
    nlohmann::ordered_json out;
    out["id"] = file.id;
    out["version_id"] = file.version_id;
    out["created_at"] = version.created_at ? nlohmann::ordered_json(*version.created_at)
                                           : nlohmann::ordered_json(nullptr);
    out["size"] = file.file_size;
    out["type"] = file.backup_type;
    out["file_name"] = file.file_name;
    out["local_path"] = file.local_path;
    out["state"] = std::string(version_state_name(version_state(file.status, file.archive_check)));
    out["archive_check"] = file.archive_check ? nlohmann::ordered_json(*file.archive_check)
                                              : nlohmann::ordered_json(nullptr);
    return out;
}

// Tells three cases apart: no value when the key is absent or null, the text when it is valid, and
// a failure otherwise. The raw arguments are looked at first, so that bounded_text is asked only
// about a value that was given.
std::expected<std::optional<std::string>, std::string> optional_text(const CommandArgs& args,
                                                                     const nlohmann::json& raw,
                                                                     std::string_view key) {
    if (!raw.is_object() || !raw.contains(key) || raw.at(key).is_null()) {
        return std::nullopt;
    }
    auto text = args.bounded_text(key, max_name_characters);
    if (!text) {
        return std::unexpected(std::move(text.error()));
    }
    return std::move(*text);
}

}  // namespace

CommandAnswer get_versions(const CommandServices& services, const CommandCall& call) {
    const CommandArgs args(call.args, call.bytes_payload, call.name);
    auto choice = read_feed_choice(args);
    if (!choice) {
        return std::unexpected(std::move(choice.error()));
    }
    auto limit = args.optional_i64("limit");
    if (!limit) {
        return std::unexpected(std::move(limit.error()));
    }
    auto after_seconds = args.optional_i64("afterSeconds");
    if (!after_seconds) {
        return std::unexpected(std::move(after_seconds.error()));
    }
    auto after_id = args.optional_i64("afterId");
    if (!after_id) {
        return std::unexpected(std::move(after_id.error()));
    }
    auto as_of = optional_text(args, call.args, "asOf");
    if (!as_of) {
        return std::unexpected(std::move(as_of.error()));
    }
    auto opened = open_feed(services, *choice);
    if (!opened) {
        return std::unexpected(std::move(opened.error()));
    }
    auto& [db, feed] = *opened;
    const std::int64_t page_size = limit->value_or(default_page_versions);

    nlohmann::ordered_json out;
    std::optional<VersionCursor> after;
    const std::optional<std::int64_t> cursor_seconds = *after_seconds;
    const std::optional<std::int64_t> cursor_id = *after_id;
    // Both halves are needed to name a position. If only one is given it is ignored, and the
    // listing starts at the beginning of the feed.
    if (cursor_seconds && cursor_id) {
        after = VersionCursor{.created_seconds = *cursor_seconds, .id = *cursor_id};
    }
    std::vector<RecordedVersion> first;
    // A given asOf takes precedence over a cursor: the version found becomes the first entry and
    // the page goes on behind it. The key asOfFound is in the answer only in this case.
    if (const std::optional<std::string> as_of_text = *as_of; as_of_text) {
        auto found = find_as_of(db, feed, *as_of_text);
        if (!found) {
            return std::unexpected(std::move(found.error()));
        }
        std::optional<RecordedVersion> match = std::move(*found);
        out["asOfFound"] = match.has_value();
        if (!match) {
            out["versions"] = nlohmann::ordered_json::array();
            out["more"] = false;
            out["next"] = nullptr;
            return out;
        }
        after = cursor_after(*match);
        first.push_back(std::move(*match));
    }
    // The version found for asOf counts towards the page. With a limit of 100, 99 more are read
    // behind it. With a limit of 1 nothing is left, yet one version is still asked for, only to
    // learn whether more follow.
    const std::int64_t rest = page_size - static_cast<std::int64_t>(first.size());
    auto page = list_feed_versions_page(db, feed, after, std::max<std::int64_t>(rest, 1));
    if (!page) {
        return std::unexpected(std::move(page.error()));
    }
    // The extra version was read as a probe and must not be shown, or the page would exceed its
    // limit. It is dropped and more is set, so the next page begins with it.
    if (rest < 1 && !page->versions.empty()) {
        page->versions.clear();
        page->more = true;
    }
    nlohmann::ordered_json versions = nlohmann::ordered_json::array();
    // Points into first or page->versions, so neither vector may be changed between these loops
    // and the building of the cursor.
    const RecordedVersion* last = nullptr;
    for (const RecordedVersion& version : first) {
        versions.push_back(version_json(version));
        last = &version;
    }
    for (const RecordedVersion& version : page->versions) {
        versions.push_back(version_json(version));
        last = &version;
    }
    out["versions"] = std::move(versions);
    out["more"] = page->more;
    // The cursor comes from the last version actually listed, not from a dropped probe; otherwise
    // the next page would skip that one. The caller sends both numbers back under the same names.
    if (page->more && last != nullptr) {
        const VersionCursor next = cursor_after(*last);
        out["next"] = {{"afterSeconds", next.created_seconds}, {"afterId", next.id}};
    } else {
        out["next"] = nullptr;
    }
    return out;
}

CommandAnswer save_version_copy_command(const CommandServices& services, const CommandCall& call) {
    const CommandArgs args(call.args, call.bytes_payload, call.name);
    auto version_id = args.i64("versionId");
    if (!version_id) {
        return std::unexpected(std::move(version_id.error()));
    }
    // Either the copy's path, or a folder to put it in under the version's own name.
    const bool into_folder = call.args.is_object() && call.args.contains("toFolder");
    // The presence of the key toFolder decides, even if its value is null; destination is then not
    // read at all.
    auto destination =
        args.bounded_text(into_folder ? "toFolder" : "destination", max_path_characters);
    if (!destination) {
        return std::unexpected(std::move(destination.error()));
    }
    auto overwrite = args.optional_bool("overwrite");
    if (!overwrite) {
        return std::unexpected(std::move(overwrite.error()));
    }
    VersionCopy copy;
    // Declared outside the block because the progress report needs it after the store's connection
    // has gone out of scope. The block keeps that connection from staying open during a copy that
    // may take long.
    std::int64_t copy_size = 0;
    {
        auto opened = open_versions(services);
        if (!opened) {
            return std::unexpected(std::move(opened.error()));
        }
        auto& [db, origin] = *opened;
        auto found = find_recorded_version(db, origin, *version_id);
        if (!found) {
            return std::unexpected(std::move(found.error()));
        }
        const std::string id_text = std::to_string(*version_id);
        const std::optional<RecordedVersion>& recorded = *found;
        if (!recorded) {
            return std::unexpected("Version " + id_text + " is not recorded here");
        }
        const SyncedFile& file = recorded->file;
        const VersionState state = version_state(file.status, file.archive_check);
        // Only these two states are refused, since there is no file to copy from. Versions in
        // other states go on to save_version_copy with their recorded hash.
        if (state == VersionState::removed || state == VersionState::missing) {
            return std::unexpected("Version " + id_text + " is not on this computer (" +
                                   std::string(version_state_name(state)) +
                                   "): download it again first");
        }
        copy_size = file.file_size;
        // For example, the folder "/home/a/out" and the local path "feed/x.zip" give
        // "/home/a/out/x.zip". If the local path holds no slash, rfind gives npos, and adding 1
        // wraps to 0, so the whole text is taken as the name.
        if (into_folder) {
            if (!destination->ends_with('/')) {
                destination->push_back('/');
            }
            // The name the agent gave the file here, made safe when it was
            // downloaded, never the server's file_name (which may hold "/" or "..").
            destination->append(file.local_path.substr(file.local_path.rfind('/') + 1));
        }
        copy = VersionCopy{
            .sync_folder = sync_folder_of(db, services.sync.environment().default_sync_path),
            .source = file.local_path,
            .file_hash = file.file_hash,
            .destination = std::move(*destination),
            .overwrite = overwrite->value_or(false)};
    }
    const SyncProgressSink& sink = services.sync.environment().progress;
    const std::string name = copy.destination.substr(copy.destination.rfind('/') + 1);
    // The empty stop token can never ask for a stop, so this copy cannot be cancelled from here.
    auto saved = save_version_copy(copy, *services.sync.environment().system, std::stop_token{},
                                   [&](std::uint64_t copied) {
                                       // The sink may be unset, so it is tested before use. The
                                       // copy is reported like a run with one version, whose total
                                       // is the recorded size and is known from the start.
                                       if (sink) {
                                           SyncProgress report;
                                           report.versions_known = 1;
                                           report.bytes_known = copy_size;
                                           report.bytes_done = static_cast<std::int64_t>(copied);
                                           report.listing_complete = true;
                                           report.current_file = name;
                                           sink(report);
                                       }
                                   });
    if (!saved) {
        return std::unexpected(std::move(saved.error().text));
    }
    nlohmann::ordered_json out;
    out["path"] = std::move(*saved);
    return out;
}

}  // namespace zv
