/*
 * Takes each page call through the grant check, then the argument check, then the operation
 * itself. Event operations are answered at once with null, while dialog operations move the
 * responder into the dialog's callback and answer when the user is done. Each path through call
 * either uses the responder once or gives it away, which keeps the answer single.
 */
#include "shell/page_services.h"

#include <memory>
#include <string>
#include <utility>

namespace zv {
namespace {

std::expected<std::string, std::string> text_argument(const nlohmann::json& args,
                                                      std::string_view key,
                                                      std::string_view operation) {
    // Arguments that failed to parse arrive from the bridge as a discarded value, which is no
    // object, so they get the same error text as a missing key.
    if (args.is_object()) {
        const auto it = args.find(key);
        if (it != args.end() && it->is_string()) {
            return it->get<std::string>();
        }
    }
    return std::unexpected("invalid args `" + std::string(key) + "` for `" +
                           std::string(operation) + "`: expected a string");
}

}  // namespace

PageServices::PageServices(const PageGrant& grant, NativeDialogs& dialogs)
    : grant_(grant), dialogs_(dialogs) {}

void PageServices::call(std::string_view operation, const nlohmann::json& args, Responder respond) {
    if (auto allowed = grant_.check(operation); !allowed) {
        respond(std::unexpected(allowed.error()));
        return;
    }
    const bool takes_event =
        operation == page_operation::event_listen || operation == page_operation::event_unlisten;
    const bool takes_message =
        operation == page_operation::dialog_message || operation == page_operation::dialog_confirm;
    // Handled apart because its argument is "start" and its answer is a path.
    if (operation == page_operation::dialog_choose_folder) {
        auto start = text_argument(args, "start", operation);
        if (!start) {
            respond(std::unexpected(start.error()));
            return;
        }
        dialogs_.choose_folder(
            *start, [respond = std::move(respond)](std::optional<std::string> path) {
                // Both arms are built as JSON values because a string and nullptr share no common
                // type; a cancelled choice becomes null.
                respond(path ? nlohmann::ordered_json(*path) : nlohmann::ordered_json(nullptr));
            });
        return;
    }
    if (!takes_event && !takes_message) {
        // Only a granted operation without a branch here gets this far, for example
        // notification.notify if a grant listed it.
        respond(std::unexpected(std::string(operation) + " is not available"));
        return;
    }
    auto text = text_argument(args, takes_event ? "event" : "message", operation);
    if (!text) {
        respond(std::unexpected(text.error()));
        return;
    }
    if (takes_event) {
        // Listeners live in the page; the shell broadcasts every event and the
        // page hands it to the handlers of its name. The call is the grant check.
        respond(nullptr);
    } else if (operation == page_operation::dialog_message) {
        dialogs_.message(*text, [respond = std::move(respond)] { respond(nullptr); });
    } else {
        dialogs_.confirm(*text, [respond = std::move(respond)](bool ok) { respond(ok); });
    }
}

}  // namespace zv
