/*
 * Turns a parsed JSON value into a typed record by walking the record's field table, so the tables
 * decide which members are read and in what order. The decode functions pick the record type;
 * decode_record checks for an object and hands each table entry to read_field, which finds the
 * member and lets the C++ type of the target choose a read_value overload. A mismatch travels up
 * as an optional text, where nullopt means success, and becomes the error of the std::expected at
 * record level. decode_page_info takes its own path and keeps a default wherever a figure is
 * unusable.
 */
#include "api/wire_decoding.h"

#include <optional>
#include <string_view>

#include "api/json_member.h"
#include "api/json_mismatch.h"

namespace zv {

namespace {

using nlohmann::json;

// Declared ahead because the two call each other: read_value for a nested record needs
// decode_record, which itself reaches read_value through read_field.
template <Tabled Record>
std::expected<Record, std::string> decode_record(const json& value);

std::string missing_field_text(std::string_view key) {
    return "missing field `" + std::string{key} + "`";
}

std::string field_mismatch_text(const std::string& what, std::string_view key) {
    return what + " for field `" + std::string{key} + "`";
}

// Reads `member`, which is present, into `out`; the mismatch, if any.
std::optional<std::string> read_value(const json& member, std::string_view key,
                                      std::uint64_t& out) {
    // The unsigned test comes first because is_number_integer() is true for unsigned values as
    // well. What reaches the second test is held signed, so -1 is an invalid value, while 1.5 or
    // "3" is an invalid type.
    if (member.is_number_unsigned()) {
        out = member.get<std::uint64_t>();
        return std::nullopt;
    }
    if (member.is_number_integer()) {
        return field_mismatch_text(invalid_value_text(member, "u64"), key);
    }
    return field_mismatch_text(invalid_type_text(member, "u64"), key);
}

std::optional<std::string> read_value(const json& member, std::string_view key, std::string& out) {
    if (!member.is_string()) {
        return field_mismatch_text(invalid_type_text(member, "a string"), key);
    }
    out = member.get<std::string>();
    return std::nullopt;
}

// A nested record's mismatch is its own, without this field's name.
template <Tabled Nested>
std::optional<std::string> read_value(const json& member, std::string_view /*key*/, Nested& out) {
    // A login whose user lacks its email fails with "missing field `email`", with no mention of
    // `user`.
    auto decoded = decode_record<Nested>(member);
    if (!decoded) {
        return std::move(decoded.error());
    }
    out = std::move(*decoded);
    return std::nullopt;
}

// Looks up one field of the record in `object` and reads it; the mismatch, if any.
template <class Value>
std::optional<std::string> read_field(const json& object, std::string_view key, Value& out) {
    const json* member = json_member(object, key);
    if constexpr (is_optional_field<Value>) {
        if (member == nullptr || member->is_null()) {
            return std::nullopt;
        }
        // Read into a temporary, so the optional is set only after a successful read and stays
        // empty on a mismatch.
        typename Value::value_type read{};
        auto failure = read_value(*member, key, read);
        if (!failure) {
            out = std::move(read);
        }
        return failure;
    } else {
        if (member == nullptr) {
            return missing_field_text(key);
        }
        return read_value(*member, key, out);
    }
}

template <Tabled Record>
std::expected<Record, std::string> decode_record(const json& value) {
    if (!value.is_object()) {
        return std::unexpected(
            invalid_type_text(value, "struct " + std::string{FieldTable<Record>::name}));
    }
    Record record;
    std::optional<std::string> failure;
    // Each call overwrites `failure`, so the walk must end at the first false, or a later good
    // field would wipe out the mismatch. The result is dropped because `failure` already tells the
    // outcome.
    static_cast<void>(all_fields<Record>([&](const auto& each) {
        failure = read_field(value, each.key, record.*each.member);
        return !failure;
    }));
    if (failure) {
        return std::unexpected(std::move(*failure));
    }
    return record;
}

template <Tabled Record>
std::expected<std::vector<Record>, std::string> decode_sequence(const json& value) {
    if (!value.is_array()) {
        return std::unexpected(invalid_type_text(value, "a sequence"));
    }
    std::vector<Record> records;
    records.reserve(value.size());
    for (const json& element : value) {
        // One bad element fails the whole sequence, and the text does not say which element it
        // was. An empty array gives an empty vector.
        auto record = decode_record<Record>(element);
        if (!record) {
            return std::unexpected(std::move(record.error()));
        }
        records.push_back(std::move(*record));
    }
    return records;
}

}  // namespace

std::expected<StatsResponse, std::string> decode_stats(const json& value) {
    return decode_record<StatsResponse>(value);
}

std::expected<ServerInfo, std::string> decode_server(const json& value) {
    return decode_record<ServerInfo>(value);
}

std::expected<std::vector<ServerInfo>, std::string> decode_servers(const json& value) {
    return decode_sequence<ServerInfo>(value);
}

std::expected<UserInfo, std::string> decode_user(const json& value) {
    return decode_record<UserInfo>(value);
}

std::expected<LoginResponse, std::string> decode_login(const json& value) {
    return decode_record<LoginResponse>(value);
}

std::expected<BackupVersion, std::string> decode_backup_version(const json& value) {
    return decode_record<BackupVersion>(value);
}

std::expected<std::vector<BackupVersion>, std::string> decode_backup_versions(const json& value) {
    return decode_sequence<BackupVersion>(value);
}

PageInfo decode_page_info(const json& meta, std::uint32_t page, std::uint32_t per_page) {
    PageInfo info{.total = 0, .page = page, .per_page = per_page, .pages = 1};
    if (!meta.is_object()) {
        return info;
    }
    for_each_field<PageInfo>([&](const auto& each) {
        const json* found = json_member(meta, each.key);
        // With page 2 and 20 per page asked for, a meta of {"total": 42, "pages": "3"} gives total
        // 42, page 2, per_page 20 and pages 1.
        if (found != nullptr && found->is_number_unsigned()) {
            info.*each.member = found->get<std::uint64_t>();
        }
    });
    return info;
}

}  // namespace zv
