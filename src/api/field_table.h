#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace zv {

// A record's fields as JSON names them, written once and read by every
// decoder and writer of the record: a field added to the record and to its
// table is read by both decoders of the server's answers (api/wire_decoding,
// api/listing_fast_path) and written by the commands' answers
// (commands/result_records) and by the dev server (tools/devserver/wire_json,
// where only the value it serves is to be filled in).
//
// A table is a specialisation of FieldTable beside the record:
//
//   template <>
//   struct FieldTable<UserInfo> {
//       static constexpr std::string_view name = "UserInfo";
//       static constexpr auto fields = std::tuple{field("id", &UserInfo::id), ...};
//   };
//
// `fields` lists every member, in the order in which it is checked when read
// (the first mismatch is the one reported) and written. `name` is how a
// decoder's failure names a value that is not an object ("expected struct
// UserInfo"); a table that is only written needs none. What a field accepts
// follows from the member's type: std::optional<T> may be missing or null
// (absent) and is written as null when absent; every other member is required.

// One field: its JSON key and the member it fills.
template <class Record, class Value>
struct Field {
    using RecordType = Record;
    using ValueType = Value;
    std::string_view key;
    Value Record::*member;
};

template <class Record, class Value>
[[nodiscard]] constexpr Field<Record, Value> field(std::string_view key, Value Record::*member) {
    return Field<Record, Value>{key, member};
}

template <class Record>
struct FieldTable;

template <class Record>
concept Tabled = requires {
    FieldTable<Record>::fields;
};

template <class Value>
inline constexpr bool is_optional_field = false;
template <class Value>
inline constexpr bool is_optional_field<std::optional<Value>> = true;

template <Tabled Record>
inline constexpr std::size_t field_count =
    std::tuple_size_v<std::remove_cvref_t<decltype(FieldTable<Record>::fields)>>;

// The field at `index` of Record's table, as a constant.
template <Tabled Record, std::size_t index>
inline constexpr auto field_at = std::get<index>(FieldTable<Record>::fields);

// The keys of Record's table, in table order.
template <Tabled Record>
inline constexpr std::array<std::string_view, field_count<Record>> field_keys = std::apply(
    [](const auto&... each) { return std::array{each.key...}; }, FieldTable<Record>::fields);

// Calls visit(field) for each field of Record, in table order.
template <Tabled Record, class Visit>
constexpr void for_each_field(Visit&& visit) {
    std::apply([&visit](const auto&... each) { (visit(each), ...); }, FieldTable<Record>::fields);
}

// Calls visit(field) for each field of Record in table order until one
// returns false; true when none did.
template <Tabled Record, class Visit>
[[nodiscard]] constexpr bool all_fields(Visit&& visit) {
    return std::apply([&visit](const auto&... each) { return (visit(each) && ...); },
                      FieldTable<Record>::fields);
}

}  // namespace zv
