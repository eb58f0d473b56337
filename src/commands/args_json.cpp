#include "commands/args_json.h"

#include <optional>
#include <type_traits>

#include "api/json_shape.h"

namespace zv {
namespace {

// A number written longer than this is cut in the failure text, which stays one short line.
constexpr std::size_t shown_number_length = 40;

std::string number_does_not_fit(std::string_view written) {
    std::string shown(written.substr(0, shown_number_length));
    if (written.size() > shown_number_length) {
        shown += "\u2026";
    }
    return "number `" + shown + "` does not fit in 64 bits";
}

// The reader's own text without its "[json.exception.parse_error.101] " tag.
// The text quotes the input where it stopped, which need not be UTF-8: bytes
// outside ASCII show as "?", so the line can be printed and shown anywhere.
std::string reader_text(const std::string& what) {
    std::string text = what;
    if (text.starts_with("[json.exception.")) {
        if (const auto end = text.find("] "); end != std::string::npos) {
            text.erase(0, end + 2);
        }
    }
    for (char& c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            c = '?';
        }
    }
    return text;
}

// Builds the value through the library's own tree builder and watches the
// numbers on the way: the reader gives an integer too long for 64 bits as a
// rounded floating point (with its text), and refuses one whose exponent
// overflows as an error; both become the one failure above.
class WatchedBuilder {
  public:
    using Json = nlohmann::json;

    explicit WatchedBuilder(Json& root) : builder_(root, /*allow_exceptions_=*/false) {}

    bool null() { return builder_.null(); }
    bool boolean(bool value) { return builder_.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return builder_.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return builder_.number_unsigned(value); }
    bool number_float(Json::number_float_t value, const Json::string_t& written) {
        if (written.find_first_of(".eE") == std::string::npos) {
            failure_ = number_does_not_fit(written);
            return false;
        }
        return builder_.number_float(value, written);
    }
    bool string(Json::string_t& value) { return builder_.string(value); }
    bool binary(Json::binary_t& value) { return builder_.binary(value); }
    bool start_object(std::size_t elements) { return builder_.start_object(elements); }
    bool key(Json::string_t& name) { return builder_.key(name); }
    bool end_object() { return builder_.end_object(); }
    bool start_array(std::size_t elements) { return builder_.start_array(elements); }
    bool end_array() { return builder_.end_array(); }

    template <class Exception>
    bool parse_error(std::size_t /*position*/, const std::string& last_token,
                     const Exception& error) {
        // 406 is the reader's number overflow (1e400); the rest are syntax.
        if constexpr (std::is_same_v<Exception, nlohmann::json::out_of_range>) {
            if (error.id == 406) {
                failure_ = number_does_not_fit(last_token);
                return false;
            }
        }
        failure_ = reader_text(error.what());
        return false;
    }

    [[nodiscard]] const std::optional<std::string>& failure() const { return failure_; }

  private:
    nlohmann::detail::json_sax_dom_parser<Json> builder_;
    std::optional<std::string> failure_;
};

}  // namespace

std::expected<nlohmann::json, std::string> read_args_json(std::string_view text) {
    if (text.size() > max_args_json_bytes) {
        return std::unexpected("more than " +
                               std::to_string(max_args_json_bytes / (std::size_t{1024} * 1024)) +
                               " MiB of JSON");
    }
    if (auto shape = json_shape_failure(text); shape) {
        return std::unexpected(std::move(*shape));
    }
    nlohmann::json value;
    WatchedBuilder builder(value);
    const bool read = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
    if (!read) {
        return std::unexpected(builder.failure().value_or("not a JSON value"));
    }
    return value;
}

}  // namespace zv
