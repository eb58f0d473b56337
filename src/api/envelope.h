#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "api/json_member.h"
#include "api/wire_records.h"

namespace zv {

// Decodes a record of type T from a JSON value, or describes the mismatch.
template <class T>
using RecordDecoder = std::expected<T, std::string> (*)(const nlohmann::json& value);

// "Parse error: error decoding response body".
[[nodiscard]] std::string envelope_decode_failure();

// The error text of an enveloped answer whose status is not 2xx, from its
// `error` member: a string unchanged (also empty); an object's string
// "message", else "Unknown error"; anything else (missing, null, number,
// boolean, array) "HTTP " + status + " " + reason phrase.
[[nodiscard]] std::string envelope_error_text(int status, const nlohmann::json& envelope);

// Reads an enveloped answer `envelope` (already parsed strictly) with HTTP
// `status`, in this order:
//   1. the envelope is not an object, or its `data` (when present and not
//      null) does not decode as T: "Parse error: error decoding response body";
//   2. status outside 200-299: envelope_error_text;
//   3. `data` missing or null: "Empty response data";
//   4. otherwise the decoded data; `meta` and `error` are ignored.
template <class T>
[[nodiscard]] std::expected<T, std::string> open_envelope(int status,
                                                          const nlohmann::json& envelope,
                                                          RecordDecoder<T> decode) {
    if (!envelope.is_object()) {
        return std::unexpected(envelope_decode_failure());
    }
    std::optional<T> data;
    if (const nlohmann::json* found = json_member(envelope, envelope_key::data);
        found != nullptr && !found->is_null()) {
        auto decoded = decode(*found);
        if (!decoded) {
            return std::unexpected(envelope_decode_failure());
        }
        data = std::move(*decoded);
    }
    if (status < 200 || status > 299) {
        return std::unexpected(envelope_error_text(status, envelope));
    }
    if (!data) {
        return std::unexpected(std::string{"Empty response data"});
    }
    return std::move(*data);
}

}  // namespace zv
