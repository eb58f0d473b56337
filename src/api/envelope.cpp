/*
 * Builds the error texts for enveloped answers that cannot be decoded or that carry a failing
 * status.
 */
#include "api/envelope.h"

#include "api/client_failure.h"
#include "api/json_member.h"
#include "api/reason_phrase.h"
#include "api/wire_records.h"

namespace zv {

std::string envelope_decode_failure() {
    return "Parse error: " + std::string{client_failure_text(ClientFailure::decode)};
}

std::string envelope_error_text(int status, const nlohmann::json& envelope) {
    // With status 404, {"error":"gone"} gives "gone", while {"error":null} fails both type tests
    // and falls through to the status text.
    if (const nlohmann::json* error = json_member(envelope, envelope_key::error)) {
        if (error->is_string()) {
            return error->get<std::string>();
        }
        if (error->is_object()) {
            const std::string* message = json_string_member(*error, "message");
            return message != nullptr ? *message : std::string{"Unknown error"};
        }
    }
    return status_failure_text(status);
}

}  // namespace zv
