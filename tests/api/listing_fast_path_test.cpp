/*
 * Holds the quick listing decoder to a slower reference. Each body in a table goes through
 * `ListingFastPath::decode`; when that gives a page, `parse_json` and the field decoders read the
 * same body again and the two pages must be equal. A flag per row also pins whether the quick path
 * has to decide or decline, so a decoder that declined everything would fail as well. Two small
 * builders supply valid JSON in which a row can change a single spot.
 */
#include "api/listing_fast_path.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "api/strict_json.h"
#include "api/wire_decoding.h"

namespace zv {
namespace {

// The reference decoding of a successful listing body, or its failure.
std::expected<BackupPage, std::string> reference(const std::string& body) {
    const auto value = parse_json(body);
    if (!value) {
        return std::unexpected(std::string("Parse error"));
    }
    // Static because `member` returns a reference to it. A missing member and a body that is not
    // an object thus both read as null. The `contains` check has to come first: `operator[]` on a
    // const object requires the key to exist.
    static const nlohmann::json null_value;
    const auto member = [&](const char* name) -> const nlohmann::json& {
        return value->is_object() && value->contains(name) ? (*value)[name] : null_value;
    };
    auto versions = decode_backup_versions(member("data"));
    if (!versions) {
        return std::unexpected("Data parse error: " + versions.error());
    }
    // 3 and 50 have to stay equal to the arguments of `decode` in the test below, or the two
    // `page_info` values would come from different inputs.
    return BackupPage{std::move(*versions), decode_page_info(member("meta"), 3, 50)};
}

// `changes` lands after the last member, so it starts with a comma. Naming a member that is
// already there makes it appear twice: `,"file_size":-1` follows `"file_size":1000`, and the later
// one counts. `id` is pasted without quotes, so "-0" reaches the decoder as a number.
std::string version(const std::string& changes = "", const std::string& id = "42") {
    return R"({"version_id":)" + id +
           R"(,"backup_id":4,"version_number":2,"file_name":"db.sql.gz",)"
           R"("file_size":1000,"file_hash":"ab","storage_path":"/s/42","created_at":"2024-05-01",)"
           R"("app_name":"shop","backup_type":"database","server_id":7,"server_name":"db-1",)"
           R"("server_hostname":"db-1.example")" +
           changes + "}";
}

std::string page(const std::string& versions, const std::string& rest = "") {
    return R"({"data":[)" + versions + R"(],"meta":{"total":120,"page":3,"pages":3})" + rest + "}";
}

// The quick decoder may decline any answer, but a page it gives must be the
// page the reference decoder gives; and it must decide the ordinary pages.
TEST(ListingFastPath, GivesOnlyWhatTheReferenceGives) {
    // `decided` binds in both directions: where it is false, `decode` must give nothing, even for
    // well-formed text such as the file name `a:-0`.
    struct Row {
        const char* name;
        std::string body;
        bool decided;  // the quick path must give a page
    };
    const auto cases = std::to_array<Row>({
        {"ordinary", page(version() + "," + version("", "43")), true},
        {"empty data", R"({"data":[],"meta":{"pages":1}})", true},
        {"no meta", R"({"data":[)" + version() + "]}", true},
        {"optional members null and set",
         page(version(R"(,"mime_type":null,"ingestion_mode":"agent","original_path":"/x")")), true},
        {"repeated member, last wins", page(version(R"(,"file_name":"second")")), true},
        {"repeated data and meta, last wins",
         R"({"data":5,"meta":{"pages":9},"data":[)" + version() + R"(],"meta":{"pages":2}})", true},
        {"unknown members of any shape", page(version(R"(,"extra":{"a":[1,{"b":null}],"c":-0.5})")),
         true},
        {"escapes and non-ASCII",
         page(version(R"(,"file_name":"\u00e9\ud83d\ude00\u0000\"\\\/\n")")), true},
        {"zero and the largest u64",
         page(version(R"(,"file_size":0,"backup_id":18446744073709551615)")), true},
        {"meta figures of the wrong kind",
         R"({"data":[],"meta":{"total":1.5,"page":"2","per_page":-3,"pages":null}})", true},
        {"meta not an object", R"({"data":[],"meta":[1]})", true},
        {"text holding -0 in a string", page(version(R"(,"file_name":"a:-0")")), false},
        {"-0 as an id", page(version("", "-0")), false},
        {"-0 as pages", R"({"data":[],"meta":{"pages": -0}})", false},
        {"integer beyond 64 bits", page(version(R"(,"file_size":18446744073709551616)")), false},
        {"1.0 as a size", page(version(R"(,"file_size":1.0)")), false},
        {"1e2 as a size", page(version(R"(,"file_size":1e2)")), false},
        {"negative size", page(version(R"(,"file_size":-1)")), false},
        {"digits in a string", page(version(R"(,"file_size":"5")")), false},
        {"missing member", R"({"data":[{"version_id":1}]})", false},
        {"optional of the wrong type", page(version(R"(,"mime_type":5)")), false},
        {"text null", page(version(R"(,"file_hash":null)")), false},
        {"element not an object", R"({"data":[[1]]})", false},
        {"data null", R"({"data":null})", false},
        {"no data", R"({"meta":{}})", false},
        {"bare array", "[" + version() + "]", false},
        {"not JSON", "<html>", false},
        {"empty body", "", false},
        {"trailing text", page(version()) + " x", false},
        {"lone surrogate", page(version(R"(,"file_name":"\ud800")")), false},
        {"invalid UTF-8", page(version(",\"file_name\":\"\xC3\x28\"")), false},
        {"raw control character", page(version(",\"file_name\":\"a\x01\"")), false},
        {"byte order mark", "\xEF\xBB\xBF" + page(version()), false},
    });
    // One decoder serves all rows in turn, so anything a body leaves behind in it would show up in
    // a later row.
    ListingFastPath fast;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body = c.body;
        const auto quick = fast.decode(body, 3, 50);
        // `decode` works on a copy and may lengthen it, but the original bytes at its front must
        // come back unchanged, also when it declines.
        EXPECT_EQ(body.substr(0, c.body.size()), c.body);
        EXPECT_EQ(quick.has_value(), c.decided);
        if (!quick) {
            continue;
        }
        const auto expected = reference(c.body);
        // Fatal, because `*expected` is read next. A page from the quick path for a body the
        // reference refuses fails here.
        ASSERT_TRUE(expected.has_value()) << expected.error();
        EXPECT_EQ(quick->versions, expected->versions);
        EXPECT_EQ(quick->page_info, expected->page_info);
    }
}

}  // namespace
}  // namespace zv
