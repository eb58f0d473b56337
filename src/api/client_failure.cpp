/*
 * Maps each kind of client failure to a fixed phrase, which the second overload extends with the
 * URL concerned.
 */
#include "api/client_failure.h"

namespace zv {

std::string_view client_failure_text(ClientFailure failure) {
    switch (failure) {
        case ClientFailure::builder:
            return "builder error";
        case ClientFailure::send:
            return "error sending request";
        case ClientFailure::redirect:
            return "error following redirect";
        case ClientFailure::body:
            return "request or response body error";
        case ClientFailure::decode:
            return "error decoding response body";
    }
    // Reached only by a value outside the enumerators; without a default case, compilers can warn
    // when a new one is left out above.
    return "error sending request";
}

std::string client_failure_text(ClientFailure failure, std::string_view url) {
    std::string text{client_failure_text(failure)};
    text += " for url (";
    text += url;
    text += ')';
    return text;
}

}  // namespace zv
