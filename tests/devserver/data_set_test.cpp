/*
 * Generates data sets from a shape and checks that they repeat for one seed, respect the counts,
 * sizes and days asked for, and survive being saved and loaded. Loading is also tried on missing,
 * malformed and minimal files. The tests that touch the disk each work in a TempFolder, which
 * lives as long as the test body and takes its files with it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "devserver/dev_server.h"

namespace zv::devserver {
namespace {

namespace fs = std::filesystem;

// A directory for one test, removed with the object. It must be created inside a running test,
// because current_test_info() is null outside one and the name is built from it.
class TempFolder {
  public:
    TempFolder() {
        path_ = fs::temp_directory_path() /
                ("zv-devserver-test-" +
                 std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what a run that ended before its destructor may have left under the same name.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempFolder() {
        // The overload with an error code does not throw when removal fails; an exception leaving
        // a destructor would end the program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    // The stream is a temporary, so it is closed and its text flushed before this returns. An
    // existing file is replaced, which lets one test write data.json several times.
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(path_ / name) << text;
    }

  private:
    fs::path path_;
};

TEST(DataSet, GeneratedSetIsDeterministicAndWellFormed) {
    DataSetShape shape;
    shape.seed = 7;
    shape.servers = 4;
    shape.apps_per_server = 3;
    shape.days = 2;
    shape.versions_per_day = 3;
    shape.min_file_size = 100;
    shape.max_file_size = 200;
    const DataSet data = generate_data_set(shape);

    ASSERT_EQ(data.servers.size(), 4u);
    // Each app of each server gets three versions on each of two days: 4 * 3 * 2 * 3 = 72.
    ASSERT_EQ(data.versions.size(), 4u * 3 * 2 * 3);
    EXPECT_EQ(data.servers[0].name, "db-01");
    EXPECT_EQ(data.servers[1].name, "web-02");

    // With no last_day set, the days must be 1 and 2 May 2024. The digit after the date counts the
    // versions of a day, here 1 to 3.
    const std::regex file_name(R"([a-z-]+-2024-05-0[12]-[123]\.[a-z.]+)");
    const std::regex created(R"(2024-05-0[12]T\d\d:\d\d:\d\dZ)");
    const std::set<std::string> types = {"database", "files", "config", "logs"};
    std::set<std::uint64_t> ids;
    for (const VersionRecord& v : data.versions) {
        // insert reports false for an id already seen, so ids must be unique over the whole set,
        // not just within a server.
        EXPECT_TRUE(ids.insert(v.version_id).second);
        EXPECT_GE(v.file_size, 100u);
        EXPECT_LE(v.file_size, 200u);
        EXPECT_TRUE(std::regex_match(v.file_name, file_name)) << v.file_name;
        EXPECT_TRUE(v.file_name.starts_with(v.app_name + "-")) << v.file_name;
        EXPECT_TRUE(std::regex_match(v.created_at, created)) << v.created_at;
        EXPECT_TRUE(types.contains(v.backup_type)) << v.backup_type;
        EXPECT_GE(v.server_id, 1u);
        EXPECT_LE(v.server_id, 4u);
    }

    const DataSet again = generate_data_set(shape);
    ASSERT_EQ(again.versions.size(), data.versions.size());
    for (std::size_t i = 0; i < data.versions.size(); ++i) {
        EXPECT_EQ(again.versions[i].file_name, data.versions[i].file_name);
        EXPECT_EQ(again.versions[i].file_size, data.versions[i].file_size);
        EXPECT_EQ(again.versions[i].created_at, data.versions[i].created_at);
    }
    // Changing the seed alone keeps the number of versions, so both sets can be walked by one
    // index. A single different size is enough.
    shape.seed = 8;
    const DataSet other = generate_data_set(shape);
    bool differs = false;
    for (std::size_t i = 0; i < data.versions.size(); ++i) {
        differs = differs || other.versions[i].file_size != data.versions[i].file_size;
    }
    EXPECT_TRUE(differs);
}

TEST(DataSet, DaysEndOnTheLastDayWhenOneIsGiven) {
    DataSetShape shape;
    shape.days = 3;
    shape.last_day = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1};
    const DataSet data = generate_data_set(shape);
    std::set<std::string> dates;
    for (const VersionRecord& v : data.versions) {
        dates.insert(v.created_at.substr(0, 10));
        EXPECT_NE(v.file_name.find(v.created_at.substr(0, 10)), std::string::npos) << v.file_name;
    }
    // Across the end of February of a year that is not a leap year.
    EXPECT_EQ(dates, (std::set<std::string>{"2026-02-27", "2026-02-28", "2026-03-01"}));
    for (const ServerRecord& server : data.servers) {
        // A missing heartbeat becomes an empty text, which fails the check instead of reading an
        // empty optional.
        EXPECT_TRUE(server.last_heartbeat.value_or("").starts_with("2026-03-01T"))
            << server.last_heartbeat.value_or("");
    }
}

TEST(DataSet, SavedSetLoadsBackUnchanged) {
    const TempFolder folder;
    DataSet data = generate_data_set(DataSetShape{});
    // Two optional fields are emptied so that absence, too, has to survive the round trip.
    data.servers[0].ip_address.reset();
    data.versions[0].mime_type.reset();
    ASSERT_TRUE(save_data_set(data, folder.path().string()));

    const auto loaded = load_data_set(folder.path().string());
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->servers.size(), data.servers.size());
    ASSERT_EQ(loaded->versions.size(), data.versions.size());
    EXPECT_FALSE(loaded->servers[0].ip_address);
    EXPECT_EQ(loaded->servers[1].ip_address, data.servers[1].ip_address);
    EXPECT_FALSE(loaded->versions[0].mime_type);
    for (std::size_t i = 0; i < data.versions.size(); ++i) {
        const VersionRecord& a = data.versions[i];
        const VersionRecord& b = loaded->versions[i];
        // The tuples hold references and compare ten fields at once. A field added to the record
        // is covered only when it is added to both lists, at the same place.
        EXPECT_EQ(std::tie(a.version_id, a.backup_id, a.version_number, a.server_id, a.app_name,
                           a.backup_type, a.file_name, a.file_size, a.created_at, a.original_path),
                  std::tie(b.version_id, b.backup_id, b.version_number, b.server_id, b.app_name,
                           b.backup_type, b.file_name, b.file_size, b.created_at, b.original_path));
    }
}

TEST(DataSet, LoadRefusesMissingOrMalformedFiles) {
    const TempFolder folder;
    const std::string dir = folder.path().string();
    const std::string path = (folder.path() / "data.json").string();
    EXPECT_EQ(load_data_set(dir).error(), "Cannot read " + path);

    struct Case {
        const char* text;
        const char* expected_start;
    };
    // In turn: text that is not JSON, no versions list, a version with most fields absent, and an
    // id given as text instead of a number.
    for (const Case c : {
             Case{"not json", "Invalid data set "},
             Case{R"({"servers": []})", "Invalid data set "},
             Case{R"({"servers": [], "versions": [{"version_id": 1}]})", "Invalid data set "},
             Case{R"({"servers": [{"id": "1", "name": "a", "hostname": "h"}], "versions": []})",
                  "Invalid data set "},
         }) {
        folder.write("data.json", c.text);
        const auto loaded = load_data_set(dir);
        ASSERT_FALSE(loaded) << c.text;
        // The text after the colon is left open; the start and the path are fixed.
        EXPECT_TRUE(loaded.error().starts_with(std::string(c.expected_start) + path + ": "))
            << loaded.error();
    }

    // Leaves out backup_type and agent_status, which must then be filled with the defaults checked
    // below.
    folder.write("data.json", R"({"servers": [{"id": 1, "name": "a", "hostname": "h"}],
        "versions": [{"version_id": 5, "server_id": 1, "app_name": "x", "file_name": "f",
                      "file_size": 3, "created_at": "2024-05-01T00:00:00Z"}]})");
    const auto minimal = load_data_set(dir);
    ASSERT_TRUE(minimal) << minimal.error();
    EXPECT_EQ(minimal->versions.at(0).backup_type, "database");
    EXPECT_EQ(minimal->servers.at(0).agent_status, "online");
}

}  // namespace
}  // namespace zv::devserver
