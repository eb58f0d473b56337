#include "api/listing_fast_path.h"

#include <simdjson.h>

#include <array>
#include <optional>
#include <string_view>
#include <utility>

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

// Writes `out` only when the value fits.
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

// Reads one field from its last occurrence in the object (null when missing).
bool read_field(const element* value, std::uint64_t& out) {
    return value != nullptr && read_integer(*value, out);
}

bool read_field(const element* value, std::string& out) {
    return value != nullptr && read_text(*value, out);
}

bool read_field(const element* value, std::optional<std::string>& out) {
    return read_optional_text(value, out);
}

// The value of each field of Record in an object, by table index.
template <Tabled Record>
using Members = std::array<std::optional<element>, field_count<Record>>;

// The last occurrence of a member wins, as in the reference's document.
template <Tabled Record>
Members<Record> members_of(simdjson::dom::object object) {
    constexpr auto& keys = field_keys<Record>;
    Members<Record> members;
    for (const auto member : object) {
        for (std::size_t m = 0; m < keys.size(); ++m) {
            if (member.key == keys[m]) {
                members[m] = member.value;
                break;
            }
        }
    }
    return members;
}

template <Tabled Record, std::size_t index>
bool read_member(const Members<Record>& members, Record& record) {
    constexpr auto each = field_at<Record, index>;
    const std::optional<element>& value = members[index];
    return read_field(value ? &*value : nullptr, record.*each.member);
}

// Reads the fields in table order, up to the first that does not fit.
template <Tabled Record, std::size_t... index>
bool read_all_members(const Members<Record>& members, Record& record,
                      std::index_sequence<index...> /*fields*/) {
    return (read_member<Record, index>(members, record) && ...);
}

// Reads every field that fits; one that does not is left as it was.
template <Tabled Record, std::size_t... index>
void read_fitting_members(const Members<Record>& members, Record& record,
                          std::index_sequence<index...> /*fields*/) {
    (static_cast<void>(read_member<Record, index>(members, record)), ...);
}

// Fills `record` field by field in table order; false at the first field
// that does not fit (`record` is then partly filled).
template <Tabled Record>
bool decode_record(element value, Record& record) {
    simdjson::dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) {
        return false;
    }
    return read_all_members(members_of<Record>(object), record,
                            std::make_index_sequence<field_count<Record>>{});
}

// False when one version does not fit its record (`out` is then partly filled).
// Its own function also keeps the optional-access analysis of decode()
// bounded: with this loop after the loop that sets `data` and `meta`, clang-tidy
// 16's dataflow never converged on the combined function.
bool decode_versions(simdjson::dom::array versions, std::vector<BackupVersion>& out) {
    out.reserve(versions.size());
    for (const element version : versions) {
        out.emplace_back();
        if (!decode_record(version, out.back())) {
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
    // A figure that is missing or not a non-negative integer keeps its default:
    // a read that fails writes nothing.
    read_fitting_members(members_of<PageInfo>(object), info,
                         std::make_index_sequence<field_count<PageInfo>>{});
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
            if (field.key == envelope_key::data) {
                data = field.value;
            } else if (field.key == envelope_key::meta) {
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
