/*
 * Checks how the failures of a sync run are condensed into a short list of causes, each with a
 * scope, a count, one example and a kind. Error texts first go through cause_of alone, which cuts
 * out the parts that differ from one version to the next. The grouping tests then feed rows to
 * group_failures, either parsed from old text lines or built by hand with their kind already set.
 * Results are compared as whole ordered lists, so the order of causes is checked as strictly as
 * their contents.
 */
#include "sync/failure_causes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/old_failure_lines.h"

namespace zv {
namespace {

// Two failures can share a cause only if their texts become equal, so the details of one version
// have to go while the rest stays readable. The checksum text loses everything from its second
// colon on, and a number after "/download/" becomes an ellipsis at both places where it occurs.
// With no digits after "/download/" the text stays as it is, and an empty error gives an empty
// cause.
TEST(FailureCauses, TakeOutWhatBelongsToOneVersion) {
    struct Case {
        const char* error;
        const char* cause;
    };
    const Case cases[] = {
        {"Cannot create dir: Permission denied", "Cannot create dir: Permission denied"},
        {"Checksum mismatch: expected ab12, got cd34", "Checksum mismatch"},
        {"Network error: error sending request for url "
         "(http://127.0.0.1:8/api/v1/desktop/download/4711)",
         "Network error: error sending request for url "
         "(http://127.0.0.1:8/api/v1/desktop/download/\u2026)"},
        {"Download error: /download/1 and /download/22",
         "Download error: /download/\u2026 and "
         "/download/\u2026"},
        {"HTTP 500 Internal Server Error", "HTTP 500 Internal Server Error"},
        {"ends in /download/", "ends in /download/"},
        {"", ""},
    };
    for (const Case& c : cases) {
        // The original error is printed on a mismatch, since the rows of the table have no names.
        EXPECT_EQ(cause_of(c.error), c.cause) << c.error;
    }
}

// Lines as a run before kinds wrote them, read as the store reads such rows.
std::vector<FailureRow> old_rows(const std::vector<RunFailure>& failures) {
    std::vector<FailureRow> rows;
    rows.reserve(failures.size());
    for (const RunFailure& failure : failures) {
        // The kind and scope are worked out from the text here, as an old line carries neither. A
        // wrong group in the next test can therefore come from this parsing as well as from the
        // grouping.
        rows.push_back(failure_row_of_old_line(failure.line, failure.file_name));
    }
    return rows;
}

// Causes with equal counts keep the order in which they first appeared: the listing failure (first
// line) comes before the checksum one (second line), both with a count of 2. The example is the
// first file name that is not empty, so "Cannot create dir" shows "b.tar" although version 11 came
// earlier without a file. A listing failure has no file and shows its server, "web-1".
TEST(FailureCauses, GroupByCauseMostFrequentFirstWithOneExampleEach) {
    const std::vector<RunFailure> failures = {
        {"[sync] Error fetching backups for web-1: HTTP 502 Bad Gateway", ""},
        {"[sync] Download failed for version 10: Checksum mismatch: expected a, got b", "a.sql"},
        {"[sync] Download failed for version 11: Cannot create dir: Permission denied", ""},
        {"[sync] Download failed for version 12: Cannot create dir: Permission denied", "b.tar"},
        {"[sync] Download failed for version 13: Cannot create dir: Permission denied", "c.tar"},
        {"[sync] Download failed for version 14: Checksum mismatch: expected c, got d", "d.sql"},
        {"[sync] Error fetching backups for web-2: HTTP 502 Bad Gateway", ""},
        {"[sync] something else", "e"},
        {"[sync] Sign-in expired \u2014 sign in again in Settings", ""},
        // Not of the version form: a line taken whole.
        {"[sync] Download failed for version x: odd", ""},
    };
    // The fields are the cause text, the scope, the count, the example and the kind. Lines of no
    // known form keep their "[sync]" prefix and get the scope other, while recognised ones lose
    // it.
    const std::vector<FailureCause> expected = {
        {"Cannot create dir: Permission denied", FailureScope::version, 3, "b.tar",
         FailureKind::no_access},
        {"Error fetching backups: HTTP 502 Bad Gateway", FailureScope::listing, 2, "web-1",
         FailureKind::http_status},
        {"Checksum mismatch", FailureScope::version, 2, "a.sql", FailureKind::checksum},
        {"[sync] something else", FailureScope::other, 1, "e", FailureKind::other},
        {"Sign-in expired \u2014 sign in again in Settings", FailureScope::run, 1, "",
         FailureKind::unauthorized},
        {"[sync] Download failed for version x: odd", FailureScope::other, 1, "",
         FailureKind::other},
    };
    EXPECT_EQ(group_failures(old_rows(failures)), expected);
    EXPECT_TRUE(group_failures({}).empty());
    EXPECT_EQ(failure_scope_name(FailureScope::run), "run");
}

// Builds the line from the same id and error that go into the fields, so that text and fields of a
// row cannot disagree.
FailureRow version_row(std::int64_t id, FailureKind kind, const std::string& error,
                       const std::string& file) {
    return FailureRow{
        .line = "[sync] Download failed for version " + std::to_string(id) + ": " + error,
        .file_name = file,
        .scope = FailureScope::version,
        .kind = kind,
        .version_id = id,
        .subject = {},
        .error = error};
}

// Grouping reads the kind: versions that could not be recorded are one cause
// though each line names its own version, and failed connections are one
// cause per scope whatever address each request went to (the first one's
// text is shown, so that the connection check has a real address).
TEST(FailureCauses, RecordAndConnectionFailuresGroupByKind) {
    // The number stands before "/download" here, not after it, so it survives in the cause text.
    // The texts for versions 5, 6 and 9 thus stay different, and only the kind can bring them
    // together.
    const std::string first_url =
        "Network error: error sending request for url "
        "(http://h:1/api/v1/desktop/backups/5/download)";
    const std::vector<FailureRow> rows = {
        version_row(5, FailureKind::connection, first_url, "a.sql"),
        version_row(6, FailureKind::connection,
                    "Network error: error sending request for url "
                    "(http://h:1/api/v1/desktop/backups/6/download)",
                    "b.sql"),
        FailureRow{.line = "[sync] Could not record version 7: database is locked",
                   .file_name = "c.sql",
                   .scope = FailureScope::version,
                   .kind = FailureKind::record,
                   .version_id = 7,
                   .subject = {},
                   .error = "database is locked"},
        FailureRow{.line = "[sync] Could not record version 8: database is locked",
                   .file_name = "d.sql",
                   .scope = FailureScope::version,
                   .kind = FailureKind::record,
                   .version_id = 8,
                   .subject = {},
                   .error = "database is locked"},
        version_row(9, FailureKind::connection,
                    "Network error: error sending request for url "
                    "(http://h:1/api/v1/desktop/backups/9/download)",
                    "e.sql"),
        FailureRow{.line = "[sync] Error fetching backups for s1: Network error: error sending "
                           "request for url (http://h:1/api/v1/desktop/backups?page=1&server_id=1)",
                   .file_name = {},
                   .scope = FailureScope::listing,
                   .kind = FailureKind::connection,
                   .version_id = 0,
                   .subject = "s1",
                   .error = "Network error: error sending request for url "
                            "(http://h:1/api/v1/desktop/backups?page=1&server_id=1)"},
        FailureRow{.line = "[sync] Error fetching backups for s2: Network error: error sending "
                           "request for url (http://h:1/api/v1/desktop/backups?page=1&server_id=2)",
                   .file_name = {},
                   .scope = FailureScope::listing,
                   .kind = FailureKind::connection,
                   .version_id = 0,
                   .subject = "s2",
                   .error = "Network error: error sending request for url "
                            "(http://h:1/api/v1/desktop/backups?page=1&server_id=2)"},
    };
    // Three connection failures of versions come first. The two groups of two follow in order of
    // first appearance: the record failure of version 7 is the third row, the listing failure of
    // s1 the sixth. The listing failures share the connection kind with the first group but stay
    // apart because their scope differs.
    const std::vector<FailureCause> expected = {
        {first_url, FailureScope::version, 3, "a.sql", FailureKind::connection},
        {"Could not record version: database is locked", FailureScope::version, 2, "c.sql",
         FailureKind::record},
        {"Error fetching backups: Network error: error sending request for url "
         "(http://h:1/api/v1/desktop/backups?page=1&server_id=1)",
         FailureScope::listing, 2, "s1", FailureKind::connection},
    };
    EXPECT_EQ(group_failures(rows), expected);
}

// The same text of two kinds is two causes: a hint fits one and not the other.
TEST(FailureCauses, TheSameTextOfTwoKindsIsTwoCauses) {
    const std::vector<FailureRow> rows = {
        version_row(1, FailureKind::disk, "Write error: x", "a"),
        version_row(2, FailureKind::disk_full, "Write error: x", "b"),
    };
    const auto causes = group_failures(rows);
    // Stops the test here on a wrong count, because the lines below would otherwise index past the
    // end of the list.
    ASSERT_EQ(causes.size(), 2U);
    // Both causes count one failure, so the order is that of the rows.
    EXPECT_EQ(causes[0].failure_kind, FailureKind::disk);
    EXPECT_EQ(causes[1].failure_kind, FailureKind::disk_full);
}

}  // namespace
}  // namespace zv
