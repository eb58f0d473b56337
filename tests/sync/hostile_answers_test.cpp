#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "store/records.h"
#include "sync/sha256.h"
#include "sync/stub_api.h"
#include "sync/sync_world.h"

namespace zv {
namespace {

using sync_test::stub_content;
using sync_test::stub_version;
using sync_test::StubApi;
using sync_test::SyncWorld;

constexpr std::uint64_t endless = std::numeric_limits<std::uint32_t>::max();

std::string sha256_of(const std::string& bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.hex_digest().value();
}

// A listing page with the paging figures a hostile server chooses.
std::string page_of(const nlohmann::json& versions, std::uint64_t pages, std::uint64_t total) {
    return nlohmann::json{
        {"data", versions},
        {"meta", {{"total", total}, {"page", 1}, {"per_page", 50}, {"pages", pages}}}}
        .dump();
}

// One version listed with `listed_size` and either an unchecked hash or the
// SHA-256 of exactly what the server sends, so that only the size can tell.
nlohmann::json sized_version(std::uint64_t listed_size, bool checkable_hash) {
    nlohmann::json version = stub_version(1, 1, "dump.sql", listed_size);
    version["file_hash"] = checkable_hash ? sha256_of(stub_content(1)) : "unchecked";
    return version;
}

std::string nested(std::size_t depth) {
    return R"({"data":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

struct HostileCase {
    const char* name;
    std::function<StubApi::Answer(std::uint32_t page)> listing;
    // The failure line of each run.
    std::string line;
    // Files below the sync folder and recorded version ids after both runs.
    std::vector<std::string> files;
    std::vector<std::int64_t> recorded;
    // Listing requests of the first run, and downloads over both runs.
    std::size_t listings;
    int downloads;
};

// Answers no server sends in good faith: each run ends (the lock is free
// again), counts one error with a clear line, keeps what was sound, records
// nothing that is not, and offers a failed version again next run.
TEST(HostileAnswers, EndInOneCountedErrorAndKeepOnlySoundDownloads) {
    const std::string size_line = "[sync] Download failed for version 1: Download error: expected ";
    const auto two = nlohmann::json::array({stub_version(1, 1, "a"), stub_version(2, 1, "b")});
    const HostileCase cases[] = {
        {"the same page for ever",
         [&](std::uint32_t) -> StubApi::Answer {
             return {200, page_of(two, endless, endless * 50)};
         },
         "[sync] Error fetching backups for s: Listing does not end: page 2 brings no new version",
         {"s/app/2024-05-01/a", "s/app/2024-05-01/b"},
         {1, 2},
         2,
         2},
        {"more pages than its total",
         [](std::uint32_t page) -> StubApi::Answer {
             return {
                 200,
                 page_of(nlohmann::json::array({stub_version(page, 1, "p" + std::to_string(page))}),
                         endless, 60)};
         },
         "[sync] Error fetching backups for s: Listing does not end: 4294967295 pages announced "
         "for 60 version(s)",
         {"s/app/2024-05-01/p1", "s/app/2024-05-01/p2"},
         {1, 2},
         2,
         2},
        {"nested deeper than 64",
         [](std::uint32_t) -> StubApi::Answer {
             return {200, nested(100000)};
         },
         "[sync] Error fetching backups for s: Parse error: JSON nested deeper than 64 levels",
         {},
         {},
         1,
         0},
        {"short body, hash unchecked",
         [](std::uint32_t) -> StubApi::Answer {
             return {200, page_of(nlohmann::json::array({sized_version(100, false)}), 1, 1)};
         },
         size_line + "100 bytes, got 9",
         {},
         {},
         1,
         2},
        {"short body, hash of what came",
         [](std::uint32_t) -> StubApi::Answer {
             return {200, page_of(nlohmann::json::array({sized_version(100, true)}), 1, 1)};
         },
         size_line + "100 bytes, got 9",
         {},
         {},
         1,
         2},
        {"long body, hash unchecked",
         [](std::uint32_t) -> StubApi::Answer {
             return {200, page_of(nlohmann::json::array({sized_version(5, false)}), 1, 1)};
         },
         size_line + "5 bytes, got 9",
         {},
         {},
         1,
         2},
        {"long body, hash of what came",
         [](std::uint32_t) -> StubApi::Answer {
             return {200, page_of(nlohmann::json::array({sized_version(5, true)}), 1, 1)};
         },
         size_line + "5 bytes, got 9",
         {},
         {},
         1,
         2},
    };
    for (const HostileCase& hostile : cases) {
        SCOPED_TRACE(hostile.name);
        SyncWorld world;
        std::atomic<int> downloads{0};
        const StubApi api(
            nlohmann::json::array({sync_test::stub_server(1, "s")}),
            [&](std::uint64_t, std::uint32_t page) { return hostile.listing(page); },
            [&](std::uint64_t, httplib::Response&) {
                ++downloads;
                return false;
            });
        world.configure(api.base_url(), "token");

        const SyncResult first = world.run();
        EXPECT_EQ(first.errors, 1);
        EXPECT_EQ(api.listings().size(), hostile.listings);
        const SyncResult second = world.run();
        EXPECT_EQ(second.errors, 1);
        EXPECT_EQ(world.log_lines(),
                  (std::vector<std::string>{hostile.line + "\n", hostile.line + "\n"}));
        EXPECT_EQ(downloads.load(), hostile.downloads);

        EXPECT_EQ(sync_test::files_below(world.sync_folder), hostile.files);
        EXPECT_TRUE(sync_test::staged_parts_below(world.sync_folder).empty());
        LocalDb db = world.db();
        std::vector<std::int64_t> recorded;
        const auto rows = list_synced_files(db, -1, 0, std::nullopt);
        ASSERT_TRUE(rows.has_value());
        for (const SyncedFile& row : *rows) {
            recorded.push_back(row.version_id);
            EXPECT_EQ(sync_test::read_file(row.local_path),
                      stub_content(static_cast<std::uint64_t>(row.version_id)));
        }
        std::sort(recorded.begin(), recorded.end());
        EXPECT_EQ(recorded, hostile.recorded);
    }
}

// A refused token is refused for every request: the run stops at the first
// refusal with one failure that says what to do, and starts no request after
// it (those already under way end as they do).
TEST(HostileAnswers, ARefusedTokenStopsTheRunWithOneFailure) {
    using namespace std::chrono_literals;
    const std::string refusal = R"({"error":"Invalid or expired token"})";
    const struct {
        const char* name;
        bool listing_refused;  // else the first download is
    } cases[] = {{"the first download of many", false}, {"the first listing page", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SyncWorld world;
        std::mutex mutex;
        std::condition_variable told;
        bool stop_told = false;     // guarded by mutex
        bool second_asked = false;  // guarded by mutex
        world.env.log = [&, lines = world.log](std::string_view line) {
            lines->add(line);
            {
                const std::lock_guard lock(mutex);
                stop_told = true;
            }
            told.notify_all();
        };
        const auto page_of_ids = [](std::uint64_t first, std::uint64_t last) {
            nlohmann::json versions = nlohmann::json::array();
            for (std::uint64_t id = first; id <= last; ++id) {
                versions.push_back(stub_version(id, 1, "f" + std::to_string(id)));
            }
            return page_of(versions, 3, 101);
        };
        const StubApi api(
            nlohmann::json::array({sync_test::stub_server(1, "s"), sync_test::stub_server(2, "t")}),
            [&](std::uint64_t server_id, std::uint32_t page) -> StubApi::Answer {
                if (c.listing_refused) {
                    return {401, refusal};
                }
                if (server_id == 1 && page == 1) {
                    return {200, page_of_ids(1, 1)};
                }
                // Asked while the first download is under way, and answered
                // once the run has told its failure: the versions it brings
                // meet a run that knows its token is refused.
                std::unique_lock lock(mutex);
                second_asked = true;
                told.notify_all();
                told.wait_for(lock, 10s, [&] { return stop_told; });
                return {200, page_of_ids(2, 51)};
            },
            [&](std::uint64_t, httplib::Response& res) {
                {
                    std::unique_lock lock(mutex);
                    told.wait_for(lock, 10s, [&] { return second_asked; });
                }
                res.status = 401;
                res.set_content(refusal, "application/json");
                return true;
            });
        world.configure(api.base_url(), "token");

        EXPECT_EQ(world.run(),
                  (SyncResult{0, 0, 1, "Downloaded 0 file(s) (0 B) \u2014 1 error(s)"}));
        EXPECT_EQ(
            world.log_lines(),
            std::vector<std::string>{"[sync] Sign-in expired \u2014 sign in again in Settings\n"});
        std::vector<std::string> downloads;
        for (const auto& request : api.received()) {
            if (request.target.ends_with("/download")) {
                downloads.push_back(request.target);
            }
        }
        using Listing = std::pair<std::uint64_t, std::uint32_t>;
        if (c.listing_refused) {
            EXPECT_TRUE(downloads.empty());
            EXPECT_EQ(api.listings(), (std::vector<Listing>{{1, 1}}));
        } else {
            EXPECT_EQ(downloads, std::vector<std::string>{"/api/v1/desktop/backups/1/download"});
            // The second page was asked before the refusal came, and no later one.
            EXPECT_EQ(api.listings(), (std::vector<Listing>{{1, 1}, {1, 2}}));
        }
        EXPECT_TRUE(sync_test::files_below(world.sync_folder).empty());
    }
}

}  // namespace
}  // namespace zv
