// A download's temporary file kept for a later download to continue: its mark,
// reopening it as it is, cutting it back, and sweeping the leftovers of ended
// downloads.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <system_error>
#include <unordered_set>

#include "platform/folder.h"
#include "support/scoped_data_folders.h"
#include "sync/download_file.h"
#include "sync/partial_download_name.h"
#include "sync/partial_sweeper.h"
#include "sync/sync_world.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

using sync_test::read_file;

bool has_any_attribute(const fs::path& path) {
    return ::listxattr(path.c_str(), nullptr, 0) > 0;
}

class KeptDownload : public ::testing::Test {
  protected:
    testing::ScopedDataFolders folders;
    const fs::path folder = folders.root() / "sync";
    const fs::path destination = folder / "db.sql";
    const fs::path partial = folder / partial_download_name(7);

    // A download of version 7 that wrote `content` and broke off.
    void keep(const std::string& content, const std::optional<std::string>& tag) {
        auto file = DownloadFile::create(destination.string(), 7);
        ASSERT_TRUE(file) << file.error();
        ASSERT_TRUE(file->write(content));
        file->keep(tag);
    }

    DownloadTarget target() {
        auto opened = Folder::open_path(folder.string(), false);
        EXPECT_TRUE(opened) << opened.error().message();
        return DownloadTarget{.folder = std::make_shared<const Folder>(std::move(*opened)),
                              .name = "db.sql",
                              .path = destination.string()};
    }

    std::optional<DownloadFile> reopen() {
        auto kept = DownloadFile::open_kept(target(), 7);
        EXPECT_TRUE(kept) << kept.error();
        return kept ? std::move(*kept) : std::nullopt;
    }
};

TEST_F(KeptDownload, AMarkedPartReopensAsItIsAndContinues) {
    keep("first part", "10 sha");
    EXPECT_EQ(read_file(partial), "first part");
    auto kept = reopen();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->size(), 10U);
    EXPECT_EQ(kept->kept_mark(), (KeptMark{10, "10 sha"}));
    std::string back(8, '\0');
    EXPECT_EQ(kept->read_at(4, back), 6U);
    EXPECT_EQ(back.substr(0, 6), "t part");

    ASSERT_TRUE(kept->write(", then the rest"));
    ASSERT_TRUE(kept->flush());
    ASSERT_TRUE(kept->publish());
    EXPECT_EQ(read_file(destination), "first part, then the rest");
    EXPECT_FALSE(has_any_attribute(destination)) << "the mark went with the file";
    EXPECT_FALSE(fs::exists(partial));
}

TEST_F(KeptDownload, CuttingBelowTheMarkDropsItAndKeepingWithoutATagLeavesTheOld) {
    keep("0123456789", "old");
    {
        auto kept = reopen();
        ASSERT_TRUE(kept);
        ASSERT_TRUE(kept->truncate(12));  // beyond the end: nothing to cut
        EXPECT_EQ(kept->size(), 10U);
        ASSERT_TRUE(kept->write("ab"));
        kept->keep(std::nullopt);
    }
    {
        auto kept = reopen();
        ASSERT_TRUE(kept);
        EXPECT_EQ(read_file(partial), "0123456789ab");
        EXPECT_EQ(kept->kept_mark(), (KeptMark{10, "old"}));
        ASSERT_TRUE(kept->truncate(4));
        EXPECT_EQ(kept->kept_mark(), std::nullopt);
        ASSERT_TRUE(kept->write("XY"));
        kept->keep(std::nullopt);
    }
    auto kept = reopen();
    ASSERT_TRUE(kept);
    EXPECT_EQ(read_file(partial), "0123XY");
    EXPECT_EQ(kept->kept_mark(), std::nullopt);
}

TEST_F(KeptDownload, NothingKeptUnlessARegularFileThatNoLiveDownloadHolds) {
    fs::create_directories(folder);
    EXPECT_FALSE(reopen().has_value());
    EXPECT_EQ(Folder::open_path((folders.root() / "missing").string(), false).error(),
              std::errc::no_such_file_or_directory)
        << "a missing folder holds nothing kept";
    fs::create_directory(partial);
    EXPECT_FALSE(reopen().has_value());
    fs::remove(partial);
    ASSERT_EQ(::mkfifo(partial.c_str(), 0600), 0);
    EXPECT_FALSE(reopen().has_value());
    fs::remove(partial);

    auto live = DownloadFile::create(destination.string(), 7);
    ASSERT_TRUE(live) << live.error();
    EXPECT_EQ(DownloadFile::open_kept(target(), 7).error(),
              "Cannot create file: another download of this version is writing to this folder");
    // A part dropped without keep() is removed as before.
    live = std::unexpected(std::string("dropped"));
    EXPECT_FALSE(fs::exists(partial));
}

TEST_F(KeptDownload, SweepingRemovesTheUnheldPartialFilesOfTheFolderOnly) {
    keep("too short to continue", "tag");
    fs::create_directory(folder / partial_download_name(8));
    std::ofstream(folder / "notes.tmp") << "not ours";
    const fs::path beyond = folder / ".zorvane-partial-99999999999999999999.tmp";
    std::ofstream(beyond) << "beyond 64 bits";
    auto live = DownloadFile::create((folder / "other.sql").string(), 9);
    ASSERT_TRUE(live) << live.error();

    PartialDownloadSweeper sweeper(
        [](std::span<const std::int64_t>) { return std::unordered_set<std::int64_t>{}; });
    auto opened = Folder::open_path(folder.string(), false);
    ASSERT_TRUE(opened);
    sweeper.before_download_into(folder.string(), &*opened);
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(beyond));
    EXPECT_TRUE(fs::exists(folder / partial_download_name(9))) << "held by a live download";
    EXPECT_TRUE(fs::is_directory(folder / partial_download_name(8)));
    EXPECT_TRUE(fs::exists(folder / "notes.tmp"));
}

// A download makes its temporary file and only then locks it; a sweep in that
// moment would take the file from under it. A folder missing when the run
// first meant to download into it is made by the run, so every temporary file
// that appears there later is one of the run's own.
TEST_F(KeptDownload, AFolderMissingAtItsFirstDownloadIsNotSweptLaterInTheRun) {
    PartialDownloadSweeper sweeper(
        [](std::span<const std::int64_t>) { return std::unordered_set<std::int64_t>{}; });
    sweeper.before_download_into(folder.string(), nullptr);
    fs::create_directories(folder);
    std::ofstream(partial) << "made, not yet locked";
    auto opened = Folder::open_path(folder.string(), false);
    ASSERT_TRUE(opened);
    sweeper.before_download_into(folder.string(), &*opened);
    EXPECT_TRUE(fs::exists(partial));
}

}  // namespace
}  // namespace zv
