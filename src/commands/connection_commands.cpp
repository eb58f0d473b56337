/*
 * Signs in to a server and keeps the resulting connection in the local store, reads it back as one
 * configuration record, and forgets it again. Arguments are decoded into plain values first, then
 * the server is asked, and a save opens the store only once the sign-in has succeeded, so a
 * failure at an earlier step leaves the stored data as it was. Saving and plain reading answer
 * through the same load, so both give the record in one shape. The functions share no state in
 * memory; what one leaves for another lies in the store.
 */
#include "commands/connection_commands.h"

#include <optional>
#include <utility>
#include <vector>

#include "api/api_client.h"
#include "commands/command_answer.h"
#include "commands/command_args.h"
#include "platform/local_time.h"
#include "store/config.h"
#include "store/local_db.h"
#include "store/records.h"
#include "store/settings_table.h"
#include "store/store_paths.h"
#include "store/stored_connection.h"
#include "store/transaction.h"
#include "sync/sync_folder_check.h"

namespace zv {
namespace {

// Owns its strings, so the views of them that a save puts in its write list stay valid for as long
// as the request lives.
struct SignInRequest {
    std::string server_url;
    std::string username;
    std::string password;
};

// Stops at the first argument that does not decode, so a call with several bad ones reports just
// the earliest in the order server URL, user name, password.
std::expected<SignInRequest, std::string> decode_sign_in(const CommandArgs& args) {
    SignInRequest request;
    auto server_url = args.text("serverUrl");
    if (!server_url) {
        return std::unexpected(server_url.error());
    }
    request.server_url = std::move(*server_url);
    auto username = args.text("username");
    if (!username) {
        return std::unexpected(username.error());
    }
    request.username = std::move(*username);
    auto password = args.text("password");
    if (!password) {
        return std::unexpected(password.error());
    }
    request.password = std::move(*password);
    return request;
}

// The settings a save may carry beside the connection, each as its row's
// optional argument: those given (not absent, not null), in the table's order.
using SavedSettings = std::vector<std::pair<const SettingRow*, SettingValue>>;

// Brings a decoded flag and a decoded count to one type, so that the caller can treat both alike.
// Three outcomes stay apart: an error, an empty optional for an argument not given, and a value.
// Presence is tested, not truth, so false and 0 count as given.
template <typename Plain>
std::expected<std::optional<SettingValue>, std::string> as_setting(
    const std::expected<std::optional<Plain>, std::string>& decoded) {
    if (!decoded) {
        return std::unexpected(decoded.error());
    }
    const std::optional<Plain>& given = *decoded;
    if (!given.has_value()) {
        return std::nullopt;
    }
    return SettingValue{given.value()};
}

// Walks the table rather than the arguments, so an argument that no row names goes unnoticed here.
// The loop variable has to stay a reference: its address goes into the result and would dangle if
// each row were a copy.
std::expected<SavedSettings, std::string> decode_saved_settings(const CommandArgs& args) {
    SavedSettings given;
    for (const SettingRow& row : settings_table) {
        if (row.save_argument.empty()) {
            continue;
        }
        // A row that is not a flag is read as a count, so a row that names a save argument must be
        // of one of these two types.
        const auto value = row.type == SettingType::flag
                               ? as_setting(args.optional_bool(row.save_argument))
                               : as_setting(args.optional_u32(row.save_argument));
        if (!value) {
            return std::unexpected(value.error());
        }
        if (*value) {
            given.emplace_back(&row, **value);
        }
    }
    return given;
}

// Shared by the trial sign-in, which hands the response on, and by the save, which stores the
// token and expiry time from it.
std::expected<LoginResponse, std::string> sign_in(const SignInRequest& request,
                                                  const HttpOptions& http) {
    ApiClient client = ApiClient::new_client(request.server_url, http);
    return client.login(request.username, request.password, sign_in_label);
}

}  // namespace

std::expected<AppConfig, std::string> load_app_config(const KnownFolders& folders) {
    auto db = open_db(folders);
    if (!db) {
        return std::unexpected(db.error());
    }
    AppConfig config;
    config.server_url = get_config(*db, config_key::server_url).value_or("");
    config.username = get_config(*db, config_key::username).value_or("");
    auto sync_path = get_config(*db, config_key::sync_path);
    // The default replaces an absent row only; a stored empty path is passed on as it is.
    config.sync_path = sync_path ? std::move(*sync_path) : default_sync_path(folders);
    config.interval_minutes =
        read_interval_minutes_u32(get_config(*db, config_key::interval_minutes));
    const auto token = get_config(*db, config_key::desktop_token);
    // An empty token counts as signed out, just like a missing row. The expiry time is not looked
    // at, so true does not mean that the server still accepts the token.
    config.is_authenticated = token.has_value() && !token->empty();
    config.token_expires_at = get_config(*db, config_key::token_expires_at);
    config.last_sync_time = get_config(*db, config_key::last_sync_time);
    config.verify_downloads = read_flag_setting(*db, setting::verify_downloads);
    config.notify_sync_changes = read_flag_setting(*db, setting::notify_sync_changes);
    config.signed_in_at = get_config(*db, config_key::signed_in_at);
    // Absence and 0 both mean no limit, so they merge here. For min_free_mib below they must not:
    // there 0 asks for no reserve and absence for the automatic one.
    config.download_limit_kib = read_count_setting(*db, setting::download_limit_kib).value_or(0);
    config.sync_paused = read_flag_setting(*db, setting::sync_paused);
    config.min_free_mib = read_count_setting(*db, setting::min_free_mib);
    config.close_to_tray = read_flag_setting(*db, setting::close_to_tray);
    config.start_at_login = read_flag_setting(*db, setting::start_at_login);
    return config;
}

CommandAnswer authenticate(const CommandServices& services, const CommandCall& call) {
    const CommandArgs args(call.args, call.bytes_payload, "authenticate");
    const auto request = decode_sign_in(args);
    if (!request) {
        return std::unexpected(request.error());
    }
    return answer_from(sign_in(*request, services.http));
}

// What can be refused locally is decoded and checked before the password is sent. The order also
// decides which error a call with several faults reports: the sign-in values, the sync path, the
// interval, the optional settings, and last the folder check.
CommandAnswer save_app_config(const CommandServices& services, const CommandCall& call) {
    const CommandArgs args(call.args, call.bytes_payload, "save_app_config");
    const auto request = decode_sign_in(args);
    if (!request) {
        return std::unexpected(request.error());
    }
    const auto sync_path = args.text("syncPath");
    if (!sync_path) {
        return std::unexpected(sync_path.error());
    }
    const auto interval = args.u32("intervalMinutes");
    if (!interval) {
        return std::unexpected(interval.error());
    }
    const auto settings = decode_saved_settings(args);
    if (!settings) {
        return std::unexpected(settings.error());
    }

    // The page checks the folder before it signs in; a caller that did not
    // (the command-line tool, say) must not store a folder that would make a
    // run write wherever it was started.
    if (auto usable = check_sync_folder_path(*sync_path); !usable) {
        return std::unexpected(usable.error());
    }

    // The wait for the server comes before the store is opened, so a slow answer holds up no
    // database connection or transaction.
    const auto login = sign_in(*request, services.http);
    if (!login) {
        return std::unexpected(login.error());
    }

    {
        // The enclosing block ends this connection's scope before the callback and the reload
        // below, which opens its own.
        auto db = open_db(services.folders);
        if (!db) {
            return std::unexpected(db.error());
        }
        // This text and the time below need names of their own, because the write list holds
        // views: a temporary string would be gone before the transaction reads it.
        const std::string interval_text = std::to_string(*interval);
        const std::string signed_in_at = local_time_now();
        std::vector<std::pair<std::string_view, std::string_view>> writes{
            {config_key::server_url, request->server_url},
            {config_key::username, request->username},
            {config_key::sync_path, *sync_path},
            {config_key::interval_minutes, interval_text},
            {config_key::desktop_token, login->token},
            {config_key::token_expires_at, login->expires_at},
            {config_key::signed_in_at, signed_in_at},
        };
        // One transaction: a concurrent save or sync run never sees the token of
        // one sign-in beside the server URL of another.
        const auto saved = in_transaction(*db, [&]() -> std::expected<void, std::string> {
            // The since point is the old server's: against another server it
            // would hide every version made before it. The rows stay, each
            // belonging to the server it came from.
            const auto stored_url = get_config(*db, config_key::server_url);
            // Has to run before the writes below, which replace the stored URL; after them the two
            // origins would match and the old since point would stay. With no URL stored, the
            // point is dropped as well, as nothing tells which server it came from.
            if (!stored_url || server_origin(*stored_url) != server_origin(request->server_url)) {
                if (auto dropped = delete_config(*db, config_key::last_sync_time); !dropped) {
                    return dropped;
                }
            }
            for (const auto& [key, value] : writes) {
                auto written = set_config(*db, key, value);
                // Handing the error out of the lambda is what lets in_transaction drop the rows
                // already written.
                if (!written) {
                    return written;
                }
            }
            for (const auto& [row, value] : *settings) {
                auto written = write_setting(*db, *row, value);
                if (!written) {
                    return written;
                }
            }
            return {};
        });
        if (!saved) {
            return std::unexpected(saved.error());
        }
    }

    // Comes after the transaction, so a listener that reads the store finds the new values.
    if (services.config_saved) {
        services.config_saved();
    }
    // Read from the store instead of built from the arguments, so the answer also holds the
    // settings this call did not carry. An error at this point comes after the save was committed
    // and does not mean that nothing was stored.
    return answer_from(load_app_config(services.folders));
}

CommandAnswer get_app_config(const CommandServices& services, const CommandCall& /*call*/) {
    return answer_from(load_app_config(services.folders));
}

CommandAnswer disconnect(const CommandServices& services, const CommandCall& /*call*/) {
    auto db = open_db(services.folders);
    if (!db) {
        return std::unexpected(db.error());
    }
    // The token has to be read and used before the deletes below remove it. Without a stored
    // connection there is no server to tell, and the deletes still run.
    if (auto connection = stored_connection(*db, EmptyStoredValue::used_as_it_is)) {
        ApiClient client = ApiClient::with_token(connection->server_url,
                                                 std::move(connection->token), services.http);
        // Best effort: the token is forgotten below whatever the server says.
        static_cast<void>(client.logout());
    }
    // Server URL, user name and sync path are not in this list and so stay for the next sign-in,
    // which then starts without a since point even on the same server.
    for (const std::string_view key : {config_key::desktop_token, config_key::token_expires_at,
                                       config_key::last_sync_time, config_key::last_sync_message}) {
        // A failed delete must not keep the others from running.
        static_cast<void>(delete_config(*db, key));
    }
    return nlohmann::ordered_json(nullptr);
}

}  // namespace zv
