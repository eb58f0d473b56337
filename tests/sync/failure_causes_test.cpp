#include "sync/failure_causes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv {
namespace {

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
        EXPECT_EQ(cause_of(c.error), c.cause) << c.error;
    }
}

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
    const std::vector<FailureCause> expected = {
        {"Cannot create dir: Permission denied", FailureKind::version, 3, "b.tar"},
        {"Error fetching backups: HTTP 502 Bad Gateway", FailureKind::listing, 2, "web-1"},
        {"Checksum mismatch", FailureKind::version, 2, "a.sql"},
        {"[sync] something else", FailureKind::other, 1, "e"},
        {"Sign-in expired \u2014 sign in again in Settings", FailureKind::run, 1, ""},
        {"[sync] Download failed for version x: odd", FailureKind::other, 1, ""},
    };
    EXPECT_EQ(group_failures(failures), expected);
    EXPECT_TRUE(group_failures({}).empty());
    EXPECT_EQ(failure_kind_name(FailureKind::run), "run");
}

}  // namespace
}  // namespace zv
