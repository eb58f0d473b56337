#include "api/listing_fast_path.h"

#include <simdjson.h>

#include <array>
#include <string_view>

namespace zv {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_number_continuation(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E';
}

// True when the text may hold the number -0 (outside strings a '-' only ever
// starts a number): the reference parser reads it as a signed integer, which
// fails a u64 member, while the SIMD parser cannot tell it from 0. Text inside
// strings may be taken for it; that only costs the quick path.
bool may_hold_negative_zero(std::string_view text) {
    for (std::size_t i = text.find('-'); i != std::string_view::npos; i = text.find('-', i + 1)) {
        if (i + 1 >= text.size() || text[i + 1] != '0') {
            continue;
        }
        if (i + 2 < text.size() && is_number_continuation(text[i + 2])) {
            continue;
        }
        std::size_t before = i;
        while (before > 0 && is_json_space(text[before - 1])) {
            --before;
        }
        if (before == 0 || text[before - 1] == ':' || text[before - 1] == ',' ||
            text[before - 1] == '[') {
            return true;
        }
    }
    return false;
}

bool read_integer(element value, std::uint64_t& out) {
    switch (value.type()) {
        case element_type::INT64: {
            const std::int64_t signed_value = value.get_int64().value_unsafe();
            if (signed_value < 0) {
                return false;
            }
            out = static_cast<std::uint64_t>(signed_value);
            return true;
        }
        case element_type::UINT64:
            out = value.get_uint64().value_unsafe();
            return true;
        default:
            return false;
    }
}

bool read_text(element value, std::string& out) {
    if (value.type() != element_type::STRING) {
        return false;
    }
    const std::string_view text = value.get_string().value_unsafe();
    out.assign(text.data(), text.size());
    return true;
}

bool read_optional_text(const element* value, std::optional<std::string>& out) {
    if (value == nullptr || value->type() == element_type::NULL_VALUE) {
        return true;
    }
    std::string text;
    if (!read_text(*value, text)) {
        return false;
    }
    out = std::move(text);
    return true;
}

// The members of BackupVersion, in declared order.
enum Member : std::size_t {
    version_id,
    backup_id,
    version_number,
    file_name,
    file_size,
    file_hash,
    storage_path,
    mime_type,
    ingestion_mode,
    created_at,
    app_name,
    backup_type,
    original_path,
    server_id,
    server_name,
    server_hostname,
    member_count,
};

constexpr std::array<std::string_view, member_count> member_names = {
    "version_id",    "backup_id", "version_number", "file_name",      "file_size", "file_hash",
    "storage_path",  "mime_type", "ingestion_mode", "created_at",     "app_name",  "backup_type",
    "original_path", "server_id", "server_name",    "server_hostname"};

bool decode_version(element value, BackupVersion& version) {
    simdjson::dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) {
        return false;
    }
    // The last occurrence of a member wins, as in the reference's document.
    std::array<std::optional<element>, member_count> members;
    for (const auto field : object) {
        for (std::size_t m = 0; m < member_count; ++m) {
            if (field.key == member_names[m]) {
                members[m] = field.value;
                break;
            }
        }
    }
    const auto required = [&](Member m) -> const element* {
        return members[m] ? &*members[m] : nullptr;
    };
    const auto integer = [&](Member m, std::uint64_t& out) {
        return required(m) != nullptr && read_integer(*required(m), out);
    };
    const auto text = [&](Member m, std::string& out) {
        return required(m) != nullptr && read_text(*required(m), out);
    };
    return integer(Member::version_id, version.version_id) &&
           integer(Member::backup_id, version.backup_id) &&
           integer(Member::version_number, version.version_number) &&
           text(Member::file_name, version.file_name) &&
           integer(Member::file_size, version.file_size) &&
           text(Member::file_hash, version.file_hash) &&
           text(Member::storage_path, version.storage_path) &&
           read_optional_text(required(Member::mime_type), version.mime_type) &&
           read_optional_text(required(Member::ingestion_mode), version.ingestion_mode) &&
           text(Member::created_at, version.created_at) &&
           text(Member::app_name, version.app_name) &&
           text(Member::backup_type, version.backup_type) &&
           read_optional_text(required(Member::original_path), version.original_path) &&
           integer(Member::server_id, version.server_id) &&
           text(Member::server_name, version.server_name) &&
           text(Member::server_hostname, version.server_hostname);
}

// False when one version does not fit its record (`out` is then partly filled).
// Its own function also keeps the optional-access analysis of decode()
// bounded: with this loop after the loop that sets `data` and `meta`, clang-tidy
// 16's dataflow never converged on the combined function.
bool decode_versions(simdjson::dom::array versions, std::vector<BackupVersion>& out) {
    out.reserve(versions.size());
    for (const element version : versions) {
        out.emplace_back();
        if (!decode_version(version, out.back())) {
            return false;
        }
    }
    return true;
}

PageInfo decode_meta(const std::optional<element>& meta, std::uint32_t page,
                     std::uint32_t per_page) {
    PageInfo info{.total = 0, .page = page, .per_page = per_page, .pages = 1};
    simdjson::dom::object object;
    if (!meta || meta->get_object().get(object) != simdjson::SUCCESS) {
        return info;
    }
    constexpr std::array<std::string_view, 4> names = {"total", "page", "per_page", "pages"};
    std::array<std::optional<element>, 4> last;
    for (const auto field : object) {
        for (std::size_t n = 0; n < names.size(); ++n) {
            if (field.key == names[n]) {
                last[n] = field.value;
            }
        }
    }
    std::array<std::uint64_t*, 4> fields = {&info.total, &info.page, &info.per_page, &info.pages};
    for (std::size_t n = 0; n < names.size(); ++n) {
        std::uint64_t value = 0;
        const std::optional<element>& member = last[n];
        if (member && read_integer(*member, value)) {
            *fields[n] = value;
        }
    }
    return info;
}

}  // namespace

struct ListingFastPath::Parser {
    simdjson::dom::parser parser;
};

ListingFastPath::ListingFastPath() = default;
ListingFastPath::~ListingFastPath() = default;

std::unique_ptr<ListingFastPath::Parser> ListingFastPath::take_parser() {
    {
        const std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            auto parser = std::move(idle_.back());
            idle_.pop_back();
            return parser;
        }
    }
    return std::make_unique<Parser>();
}

void ListingFastPath::give_back(std::unique_ptr<Parser> parser) {
    const std::lock_guard lock(mutex_);
    idle_.push_back(std::move(parser));
}

std::optional<BackupPage> ListingFastPath::decode(std::string& body, std::uint32_t page,
                                                  std::uint32_t per_page) {
    if (may_hold_negative_zero(body)) {
        return std::nullopt;
    }
    body.reserve(body.size() + simdjson::SIMDJSON_PADDING);
    auto parser = take_parser();
    std::optional<BackupPage> decoded;
    element root;
    simdjson::dom::object top;
    if (parser->parser.parse(body.data(), body.size(), false).get(root) == simdjson::SUCCESS &&
        root.get_object().get(top) == simdjson::SUCCESS) {
        std::optional<element> data;
        std::optional<element> meta;
        for (const auto field : top) {
            if (field.key == "data") {
                data = field.value;
            } else if (field.key == "meta") {
                meta = field.value;
            }
        }
        simdjson::dom::array versions;
        if (data && data->get_array().get(versions) == simdjson::SUCCESS) {
            BackupPage result;
            if (decode_versions(versions, result.versions)) {
                result.page_info = decode_meta(meta, page, per_page);
                decoded = std::move(result);
            }
        }
    }
    give_back(std::move(parser));
    return decoded;
}

}  // namespace zv
