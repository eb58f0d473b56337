#include "sync/partial_download_name.h"

#include <charconv>

namespace zv {

namespace {
constexpr std::string_view prefix_text = ".zorvane-partial-";
constexpr std::string_view suffix_text = ".tmp";
}  // namespace

std::string partial_download_name(std::uint64_t version_id) {
    std::string name{prefix_text};
    name += std::to_string(version_id);
    name += suffix_text;
    return name;
}

namespace {

// The digits between prefix and suffix; nullopt when the name is not of that form.
std::optional<std::string_view> version_digits(std::string_view file_name) {
    if (file_name.size() <= prefix_text.size() + suffix_text.size() ||
        !file_name.starts_with(prefix_text) || !file_name.ends_with(suffix_text)) {
        return std::nullopt;
    }
    const std::string_view digits = file_name.substr(
        prefix_text.size(), file_name.size() - prefix_text.size() - suffix_text.size());
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    return digits;
}

}  // namespace

bool is_partial_download_name(std::string_view file_name) {
    return version_digits(file_name).has_value();
}

std::optional<std::uint64_t> partial_download_version(std::string_view file_name) {
    const auto digits = version_digits(file_name);
    if (!digits) {
        return std::nullopt;
    }
    std::uint64_t version_id = 0;
    const auto [end, error] =
        std::from_chars(digits->data(), digits->data() + digits->size(), version_id);
    if (error != std::errc() || end != digits->data() + digits->size()) {
        return std::nullopt;
    }
    return version_id;
}

}  // namespace zv
