#include "store/file_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <ranges>
#include <stop_token>
#include <string>
#include <vector>

#include "store/records.h"
#include "store/search_index.h"
#include "store/search_schema.h"
#include "store/search_terms.h"
#include "store/transaction.h"
#include "store_fixture.h"

namespace zv {
namespace {

struct Named {
    std::int64_t version_id;
    std::int64_t server_id;
    const char* server_name;
    const char* app_name;
    const char* file_name;
    const char* synced_at;
};

// Names chosen so that each case below tells one rule apart from its near miss.
constexpr Named named_files[] = {
    {1, 1, "Alpha-Prod", "billing", "orders_2024.sql.gz", "2024-05-01 10:00:01"},
    {2, 1, "Alpha-Prod", "crm", "contacts.tar", "2024-05-01 10:00:02"},
    {3, 2, "beta", "billing", "ordersX2024.sql.gz", "2024-05-01 10:00:03"},
    {4, 2, "beta", "Files", "100%_done.zip", "2024-05-01 10:00:04"},
    {5, 3, "gamma", "wiki", "back\\slash 'quoted\" name.7z", "2024-05-01 10:00:05"},
    {6, 3, "gamma", "wiki", "1000_done.zip", "2024-05-01 10:00:06"},
};

NewSyncedFile from(const Named& named) {
    return NewSyncedFile{named.version_id,
                         named.server_id,
                         named.server_name,
                         named.app_name,
                         "database",
                         named.file_name,
                         100,
                         "h",
                         std::string("/sync/") + named.file_name,
                         named.synced_at,
                         "",
                         ""};
}

// One page and the count of all matches, as the Local Files page gets them.
struct Found {
    std::vector<SyncedFile> files;
    bool more = false;
    std::int64_t total = 0;
};

std::vector<std::int64_t> version_ids(const std::vector<SyncedFile>& files) {
    std::vector<std::int64_t> ids;
    ids.reserve(files.size());
    for (const SyncedFile& file : files) {
        ids.push_back(file.version_id);
    }
    return ids;
}

// The page and the count of `query`; a total the page gave must be the
// count's, and these small stores never reach the count's bound.
std::optional<Found> search(LocalDb& db, std::string_view query, std::optional<std::int64_t> server,
                            std::int64_t limit, std::int64_t offset) {
    const auto page = find_synced_files_page(db, query, server, limit, offset);
    const auto count = count_found_files(db, query, server);
    if (!page || !count) {
        ADD_FAILURE() << (page ? count.error() : page.error());
        return std::nullopt;
    }
    EXPECT_FALSE(count->more);
    if (page->total) {
        EXPECT_EQ(*page->total, count->total);
    }
    return Found{page->files, page->more, count->total};
}

class FileSearch : public testing::StoreTest {
  protected:
    // Reopens the store with its index dropped, as if it held more files than
    // are indexed at once on open: the index comes back empty, to be filled.
    // (A store of a release before versions: a versioned one is not probed.)
    void reopen_without_index() {
        exec("DROP TRIGGER synced_search_after_insert; UPDATE synced_totals SET file_count = " +
             std::to_string(search_index_at_once_rows + 1));
        exec("PRAGMA user_version = 0");
        db_.reset();
        db_.emplace(*LocalDb::open(folders_.db_file().string()));
        exec("UPDATE synced_totals SET file_count = (SELECT COUNT(*) FROM synced_files)");
    }

    void record_named() {
        for (const Named& named : named_files) {
            ASSERT_TRUE(record_synced_file(db(), from(named)));
        }
    }
};

TEST_F(FileSearch, MatchesAnyNameAsLiteralTextInEitherCase) {
    record_named();
    const struct {
        const char* query;
        std::optional<std::int64_t> server;
        std::vector<std::int64_t> newest_first;
    } cases[] = {
        {"", std::nullopt, {6, 5, 4, 3, 2, 1}},
        {"ORDERS", std::nullopt, {3, 1}},      // file name, case folded
        {"alpha-prod", std::nullopt, {2, 1}},  // server name
        {"BILL", std::nullopt, {3, 1}},        // application
        {"files", std::nullopt, {4}},          // application "Files"
        {"orders_", std::nullopt, {1}},        // "_" is no wildcard (not ordersX)
        {"0%_", std::nullopt, {4}},            // "%" is no wildcard either (not 1000_)
        {"%", std::nullopt, {4}},
        {"_", std::nullopt, {6, 4, 1}},    // short query, read row by row
        {"Zi", std::nullopt, {6, 4}},      // two characters
        {"k\\s", std::nullopt, {5}},       // a backslash stands for itself
        {"'quoted\"", std::nullopt, {5}},  // quotes are only text
        {"x' OR '1'='1", std::nullopt, {}},
        {"billing", 2, {3}},  // with the server filter
        {"", 1, {2, 1}},
        {"zip", 1, {}},
        {"nothing-like-this", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("query \"") + c.query + "\"");
        const auto found = search(db(), c.query, c.server, 50, 0);
        ASSERT_TRUE(found);
        EXPECT_EQ(version_ids(found->files), c.newest_first);
        EXPECT_EQ(found->total, static_cast<std::int64_t>(c.newest_first.size()));
    }
}

// A NUL is one more character to compare: it never ends the query early (the
// index is not asked for the trigrams that hold one), nor makes a search fail.
// (The index knows a name only up to a NUL in it, so the name's NUL comes last
// here: the text after it is found only where the rows themselves are read.)
TEST_F(FileSearch, ANulOrQuoteInTheQueryIsPlainText) {
    record_named();
    using namespace std::string_literals;
    NewSyncedFile odd = from(named_files[0]);
    odd.version_id = 7;
    odd.file_name = "dump\"part\0tail.sql"s;
    odd.synced_at = "2024-05-01 10:00:07";
    ASSERT_TRUE(record_synced_file(db(), odd));
    const struct {
        std::string query;
        std::vector<std::int64_t> newest_first;
    } cases[] = {
        {"dump\"part\0t"s, {7}},                // narrowed by the trigrams before the NUL
        {"\"part\0"s, {7}},      {"\0"s, {7}},  // a NUL alone: no trigram, every row read
        {"t\0t"s, {7}},                         // a NUL in every trigram
        {"part\0x"s, {}},  // the trigrams without the NUL match, the text does not
        {"\0\0\0"s, {}},         {"orders\0"s, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("query of " + std::to_string(c.query.size()) + " bytes");
        const auto found = search(db(), c.query, std::nullopt, 50, 0);
        ASSERT_TRUE(found);
        EXPECT_EQ(version_ids(found->files), c.newest_first);
    }
}

TEST_F(FileSearch, PagesThroughAllMatchesWithTheirTotal) {
    // 130 files of server 1, every third one named "report", and others of server 2.
    ASSERT_TRUE(in_transaction(db(), [&]() -> std::expected<void, std::string> {
        for (std::int64_t i = 1; i <= 300; ++i) {
            NewSyncedFile file;
            file.version_id = i;
            file.server_id = i % 2 == 0 ? 1 : 2;
            file.server_name = "srv";
            file.app_name = "app";
            file.backup_type = "file";
            file.file_name = (i % 3 == 0 ? "report-" : "other-") + std::to_string(i);
            file.synced_at = "2024-05-01 10:" + std::to_string(100000 + i);  // orders like i
            if (auto recorded = record_synced_file(db(), file); !recorded) {
                return recorded;
            }
        }
        return {};
    }));
    // Reports: 100 in all; of server 1 (even i, multiple of 3): 50.
    const auto last = search(db(), "REPORT", std::nullopt, 50, 50);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->total, 100);
    ASSERT_EQ(last->files.size(), 50u);
    EXPECT_EQ(last->files.front().version_id, 150);  // the 51st newest report
    EXPECT_EQ(last->files.back().version_id, 3);

    const auto past = search(db(), "report", std::nullopt, 50, 100);
    ASSERT_TRUE(past);
    EXPECT_EQ(past->total, 100);
    EXPECT_TRUE(past->files.empty());

    const auto of_server = search(db(), "report", 1, 10, 40);
    ASSERT_TRUE(of_server);
    EXPECT_EQ(of_server->total, 50);
    ASSERT_EQ(of_server->files.size(), 10u);
    EXPECT_EQ(of_server->files.back().version_id, 6);

    const auto server_total = search(db(), "", 2, 50, 0);
    ASSERT_TRUE(server_total);
    EXPECT_EQ(server_total->total, 150);
}

// Every way to a page (the rows of a rare trigram read and sorted; the newest
// files walked; the rows of common trigrams or every file read when the walk
// cannot fill the page) gives exactly the matches a plain reading of every row
// gives, in one order (newest first, then lowest id, so that files of the same
// second never change pages), with "more", the total and the bounded count alike.
TEST_F(FileSearch, EveryWayToAPageAgreesWithEveryRowRead) {
    struct Row {
        std::int64_t id;
        std::int64_t second;
        std::int64_t server;
        std::string name;
    };
    std::vector<Row> rows;
    constexpr std::int64_t count = 3000;
    // Small bounds reach every way with few rows: a trigram is rare below 100
    // rows, a walk reads the newest 300 files, counting stops after 400.
    constexpr SearchBounds bounds{
        .rare_trigram_rows = 100, .walked_rows = 300, .counted_matches = 400};
    ASSERT_TRUE(in_transaction(db(), [&]() -> std::expected<void, std::string> {
        for (std::int64_t i = 1; i <= count; ++i) {
            NewSyncedFile file;
            file.version_id = i;
            file.server_id = i % 3 + 1;
            file.server_name = "srv";
            file.app_name = "app";
            file.backup_type = "file";
            file.file_name = (i % 2 == 0 ? "Report-" : "other-") + std::to_string(i);
            std::array<char, 32> at{};  // two files a second
            const int length = std::snprintf(at.data(), at.size(), "2024-05-01 %08lld",
                                             static_cast<long long>(i / 2));
            file.synced_at.assign(at.data(), static_cast<std::size_t>(std::clamp(length, 0, 31)));
            rows.push_back({i, i / 2, file.server_id, file.file_name});
            if (auto recorded = record_synced_file(db(), file); !recorded) {
                return recorded;
            }
        }
        return {};
    }));
    const auto expected = [&](std::string_view piece, std::optional<std::int64_t> server) {
        std::vector<Row> matches;
        for (const auto& row : rows) {
            std::string lower = row.name;
            for (char& c : lower) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            if (lower.find(piece) != std::string::npos && (!server || row.server == *server)) {
                matches.push_back(row);
            }
        }
        std::ranges::sort(matches, [](const Row& a, const Row& b) {
            return a.second != b.second ? a.second > b.second : a.id < b.id;
        });
        std::vector<std::int64_t> ids;
        ids.reserve(matches.size());
        for (const Row& row : matches) {
            ids.push_back(row.id);
        }
        return ids;
    };
    const struct {
        const char* query = nullptr;
        const char* lower = nullptr;
        std::optional<std::int64_t> server;
        std::int64_t offset = 0;
        std::int64_t limit = 50;
    } cases[] = {
        {"REPORT", "report", std::nullopt, 0},     // common: the walk fills the page
        {"report", "report", std::nullopt, 1460},  // its last page: read from the index
        {"report", "report", 2, 450},              // the same within one server
        {"report", "report", 3, 0, -1},            // every match: no walk
        {"-299", "-299", std::nullopt, 0},         // "299" is rare: its rows read and sorted
        {"-299", "-299", 3, 0},
        {"t-5", "t-5", std::nullopt, 0},  // common, but not among the newest: from the index
        {"59", "59", std::nullopt, 40},   // short and rare: every file read
        {"59", "59", 1, 0},               // every file of one server
        {"9", "9", std::nullopt, 100},    // short and common: walked
        {"no-such", "no-such", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " server " + std::to_string(c.server.value_or(0)) +
                     " offset " + std::to_string(c.offset));
        const std::vector<std::int64_t> all = expected(c.lower, c.server);
        const auto page =
            find_synced_files_page(db(), c.query, c.server, c.limit, c.offset, bounds);
        ASSERT_TRUE(page) << page.error();
        const auto from = std::min<std::size_t>(all.size(), static_cast<std::size_t>(c.offset));
        const auto to = c.limit < 0 ? all.size() : std::min<std::size_t>(all.size(), from + 50);
        EXPECT_EQ(version_ids(page->files),
                  std::vector<std::int64_t>(all.begin() + static_cast<std::ptrdiff_t>(from),
                                            all.begin() + static_cast<std::ptrdiff_t>(to)));
        EXPECT_EQ(page->more, to < all.size());
        if (page->total) {  // given where it is cheap: then it is the number of all matches
            EXPECT_EQ(*page->total, static_cast<std::int64_t>(all.size()));
        }
        const auto n = static_cast<std::int64_t>(all.size());
        EXPECT_EQ(count_found_files(db(), c.query, c.server, bounds),
                  (FoundCount{std::min(n, bounds.counted_matches), n > bounds.counted_matches}));
    }
}

TEST_F(FileSearch, FollowsReplacedChangedAndDeletedRows) {
    record_named();
    // A version recorded again under another name: only the new name finds it.
    NewSyncedFile renamed = from(named_files[1]);
    renamed.file_name = "renamed.tar";
    ASSERT_TRUE(record_synced_file(db(), renamed));
    exec("UPDATE synced_files SET app_name = 'ledger' WHERE version_id = 3");
    exec("DELETE FROM synced_files WHERE version_id = 6");

    const struct {
        const char* query;
        std::int64_t total;
    } cases[] = {{"contacts", 0}, {"renamed", 1}, {"ledger", 1}, {"billing", 1}, {"1000_", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const auto found = search(db(), c.query, std::nullopt, 50, 0);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->total, c.total);
    }
}

TEST_F(FileSearch, AFileWithoutTheIndexHasItBuiltFromItsRowsOnOpen) {
    record_named();
    exec("DROP TRIGGER synced_search_after_insert; DROP TABLE synced_search;");
    exec("PRAGMA user_version = 0");  // a store of a release before versions
    db_.reset();
    auto reopened = LocalDb::open(folders_.db_file().string());
    ASSERT_TRUE(reopened) << reopened.error();
    const auto found = search(*reopened, "orders", std::nullopt, 50, 0);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->total, 2);
    NewSyncedFile later = from(named_files[0]);
    later.version_id = 7;
    later.file_name = "orders-later.sql";
    ASSERT_TRUE(record_synced_file(*reopened, later));
    EXPECT_EQ(search(*reopened, "orders", std::nullopt, 50, 0)->total, 3);
}

// A large store whose index is missing gets it empty on open and filled in
// steps; searches stay right all along, and the rows written meanwhile (new,
// replaced, renamed, deleted, on either side of the fill) end in the index
// exactly once.
TEST_F(FileSearch, AnIndexMadeInStepsFindsEveryFileAllAlong) {
    const auto file = [](std::int64_t version, const std::string& name) {
        NewSyncedFile made;
        made.version_id = version;
        made.server_id = 1;
        made.server_name = "srv";
        made.app_name = "app";
        made.backup_type = "file";
        made.file_name = name;
        made.synced_at = "2024-05-01 10:" + std::to_string(100000 + version);
        return made;
    };
    for (std::int64_t i = 1; i <= 30; ++i) {
        ASSERT_TRUE(record_synced_file(
            db(), file(i, (i % 2 == 0 ? "report-" : "other-") + std::to_string(i))));
    }
    reopen_without_index();
    ASSERT_EQ(search_index_ready(db()), false);

    // Every row read, with the exact test: what the index must come to find.
    const auto reference = [&](const std::string& piece) {
        return query("SELECT COUNT(*) FROM synced_files WHERE instr(lower(file_name), '" + piece +
                     "') > 0 OR instr(lower(app_name), '" + piece + "') > 0")[0][0];
    };
    const auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        for (const char* piece : {"report", "other-1", "renamed", "ledger", "fresh"}) {
            SCOPED_TRACE(piece);
            const auto found = search(db(), piece, std::nullopt, 100, 0);
            ASSERT_TRUE(found);
            EXPECT_EQ(std::to_string(found->total), reference(piece));
            EXPECT_EQ(static_cast<std::int64_t>(found->files.size()), found->total);
        }
    };
    check("before the first step");
    ASSERT_EQ(fill_search_index_step(db(), 7), false);
    // Written between steps: a new file, a pending one replaced and one
    // renamed, a filled one renamed, and one of each side deleted.
    ASSERT_TRUE(record_synced_file(db(), file(31, "fresh-31")));
    ASSERT_TRUE(record_synced_file(db(), file(20, "renamed-20")));
    exec("UPDATE synced_files SET app_name = 'ledger' WHERE version_id IN (3, 25)");
    exec("DELETE FROM synced_files WHERE version_id IN (2, 28)");
    check("between steps");
    int steps = 1;
    for (;;) {
        const auto complete = fill_search_index_step(db(), 7);
        ASSERT_TRUE(complete) << complete.error();
        ++steps;
        if (*complete) {
            break;
        }
        ASSERT_LT(steps, 10);
    }
    EXPECT_EQ(search_index_ready(db()), true);
    EXPECT_EQ(fill_search_index_step(db(), 7), true);
    // The index agrees with its rows, entry for entry.
    exec("INSERT INTO synced_search (synced_search, rank) VALUES ('integrity-check', 1)");
    check("once complete");
    ASSERT_TRUE(record_synced_file(db(), file(32, "fresh-32")));
    check("a file recorded after");
}

TEST_F(FileSearch, TheBackgroundFillEndsWhenAskedAndOtherwiseCompletesTheIndex) {
    record_named();
    reopen_without_index();
    const std::stop_source stopped;
    stopped.request_stop();
    fill_search_index(folders_.db_file().string(), stopped.get_token());
    EXPECT_EQ(search_index_ready(db()), false);
    fill_search_index(folders_.db_file().string(), std::stop_token{});
    EXPECT_EQ(search_index_ready(db()), true);
    EXPECT_EQ(search(db(), "orders", std::nullopt, 50, 0)->total, 2);
}

// What the index is asked for: each trigram once, quoted so that every
// character stands for itself, never one holding a NUL, and a bounded number
// spread over a long query.
TEST(SearchTerms, TheIndexIsAskedForFewQuotedTrigramsWithoutNul) {
    using namespace std::string_literals;
    using Terms = std::vector<std::string>;
    EXPECT_EQ(index_trigrams("ab"), Terms{});
    EXPECT_EQ(index_trigrams("abcab"), (Terms{"\"abc\"", "\"bca\"", "\"cab\""}));
    EXPECT_EQ(index_trigrams("a\"b\""), (Terms{"\"a\"\"b\"", "\"\"\"b\"\"\""}));
    EXPECT_EQ(index_trigrams("ab\0cd"s), Terms{});
    EXPECT_EQ(index_trigrams("abc\0xyz"s), (Terms{"\"abc\"", "\"xyz\""}));
    EXPECT_EQ(index_trigrams("\xc3\xa9t\xc3\xa9"), Terms{"\"\xc3\xa9t\xc3\xa9\""});  // "été"
    EXPECT_EQ(index_trigrams(std::string(256, 'a')), Terms{"\"aaa\""});

    std::string long_query;
    for (int i = 0; long_query.size() < 256; ++i) {
        long_query += std::to_string(1000 + i * 7);
    }
    const Terms terms = index_trigrams(long_query);
    ASSERT_EQ(terms.size(), max_index_trigrams);
    EXPECT_EQ(terms.front(), "\"" + long_query.substr(0, 3) + "\"");
    EXPECT_EQ(all_of(Terms{"\"abc\"", "\"bcd\""}), "\"abc\" AND \"bcd\"");
    EXPECT_EQ(ascii_lower("ÄbC\0D"s), "Äbc\0d"s);
}

TEST_F(FileSearch, LocalServersAreThoseWithFilesNamedByTheirNewestFile) {
    EXPECT_EQ(list_local_servers(db()), (std::vector<LocalServer>{}));
    record_named();
    NewSyncedFile moved = from(named_files[3]);  // server 2 renamed since
    moved.version_id = 9;
    moved.server_name = "Beta (renamed)";
    moved.synced_at = "2024-06-01 00:00:00";
    ASSERT_TRUE(record_synced_file(db(), moved));
    exec("DELETE FROM synced_files WHERE server_id = 3");
    const auto servers = list_local_servers(db());
    ASSERT_TRUE(servers) << servers.error();
    EXPECT_EQ(*servers, (std::vector<LocalServer>{{1, "Alpha-Prod"}, {2, "Beta (renamed)"}}));
}

}  // namespace
}  // namespace zv
