// A download's temporary file kept for a later download to continue: its mark
// and validator, reopening it as it is, cutting it back, and sweeping the
// leftovers of ended downloads from the staging folder.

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
#include <vector>

#include "platform/env.h"
#include "platform/folder.h"
#include "support/failure_text.h"
#include "support/scoped_data_folders.h"
#include "sync/download_file.h"
#include "sync/partial_sweeper.h"
#include "sync/staging_folders.h"
#include "sync/staging_names.h"
#include "sync/sync_world.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

using sync_test::read_file;

// With a null buffer and size 0, listxattr() returns the bytes needed for the list of names, so
// anything above 0 means there is an attribute. An error gives -1 and also reads as none.
bool has_any_attribute(const fs::path& path) {
    return ::listxattr(path.c_str(), nullptr, 0) > 0;
}

class KeptDownload : public ::testing::Test {
  protected:
    // Must stay the first member: the paths below are initialised from it in order of declaration.
    testing::ScopedDataFolders folders;
    const fs::path folder = folders.root() / "sync";
    const fs::path destination = folder / "db.sql";
    // A download to a path the caller chose stages beside the destination.
    const fs::path partial = folder / staged_part_name(7, destination.string());

    // A download of version 7 that wrote `content` and broke off.
    void keep(const std::string& content, const std::optional<std::string>& tag) {
        auto file = DownloadFile::create(destination.string(), 7);
        ASSERT_TRUE(file) << file.error();
        ASSERT_TRUE(file->write(content));
        file->keep(tag);
    }

    // The folder must already exist, since opening it with false does not create it and the result
    // is used right after the check. The same open folder serves as destination and as staging
    // folder.
    DownloadTarget target() {
        auto opened = system_env().open_folder(folder.string(), false);
        EXPECT_TRUE(opened) << opened.error().message();
        auto held = std::shared_ptr<const Folder>(std::move(*opened));
        return DownloadTarget{
            .folder = held, .staging = held, .name = "db.sql", .path = destination.string()};
    }

    // Two outcomes are kept apart: an error, which fails the test here, and an empty optional,
    // which means that there is nothing to continue.
    std::optional<DownloadFile> reopen() {
        auto kept = DownloadFile::open_kept(target(), 7);
        EXPECT_TRUE(kept) << kept.error();
        return kept ? std::move(*kept) : std::nullopt;
    }
};

TEST_F(KeptDownload, AMarkedPartReopensAsItIsAndContinues) {
    {
        auto file = DownloadFile::create(destination.string(), 7);
        ASSERT_TRUE(file) << file.error();
        file->set_validator("\"v1\"");
        ASSERT_TRUE(file->write("first part"));
        file->keep("10 sha");
    }
    EXPECT_EQ(read_file(partial), "first part");
    auto kept = reopen();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->size(), 10U);
    // The mark records the size at the time of keep() together with the tag: 10 bytes for "first
    // part".
    EXPECT_EQ(kept->kept_mark(), (KeptMark{10, "10 sha"}));
    EXPECT_EQ(kept->validator(), "\"v1\"");
    std::string back(8, '\0');
    // The buffer holds 8 bytes, but only 6 of the 10 lie beyond offset 4, so the read is short and
    // its count has to be respected.
    EXPECT_EQ(kept->read_at(4, back), 6U);
    EXPECT_EQ(back.substr(0, 6), "t part");

    // Writing goes on at the end of the kept bytes, wherever read_at() last read.
    ASSERT_TRUE(kept->write(", then the rest"));
    ASSERT_TRUE(kept->flush());
    ASSERT_TRUE(kept->publish());
    EXPECT_EQ(read_file(destination), "first part, then the rest");
    EXPECT_FALSE(has_any_attribute(destination)) << "the mark and validator went with the file";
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
        // Without a tag the file is still kept, now 12 bytes long, but the mark stays at the 10
        // bytes it was made for. A mark may cover less than the file holds.
        kept->keep(std::nullopt);
    }
    {
        auto kept = reopen();
        ASSERT_TRUE(kept);
        EXPECT_EQ(read_file(partial), "0123456789ab");
        EXPECT_EQ(kept->kept_mark(), (KeptMark{10, "old"}));
        // Cutting to 4 bytes removes some of the 10 the mark vouches for, so the mark has to go.
        // The cut to 12 above left it alone.
        ASSERT_TRUE(kept->truncate(4));
        EXPECT_EQ(kept->kept_mark(), std::nullopt);
        ASSERT_TRUE(kept->write("XY"));
        kept->keep(std::nullopt);
    }
    auto kept = reopen();
    ASSERT_TRUE(kept);
    EXPECT_EQ(read_file(partial), "0123XY");
    // The mark stays gone after another keep() without a tag, and a part without a mark can still
    // be reopened.
    EXPECT_EQ(kept->kept_mark(), std::nullopt);
}

TEST_F(KeptDownload, NothingKeptUnlessARegularFileThatNoLiveDownloadHolds) {
    // target() needs the folder to exist, so this shows an empty folder, apart from the missing
    // one tried next.
    fs::create_directories(folder);
    EXPECT_FALSE(reopen().has_value());
    EXPECT_EQ(system_env().open_folder((folders.root() / "missing").string(), false).error(),
              std::errc::no_such_file_or_directory)
        << "a missing folder holds nothing kept";
    fs::create_directory(partial);
    EXPECT_FALSE(reopen().has_value());
    fs::remove(partial);
    // Opening a FIFO for reading normally waits for a writer, so a plain blocking open would hang
    // here instead of failing.
    ASSERT_EQ(::mkfifo(partial.c_str(), 0600), 0);
    EXPECT_FALSE(reopen().has_value());
    fs::remove(partial);

    auto live = DownloadFile::create(destination.string(), 7);
    ASSERT_TRUE(live) << live.error();
    // A part held by a live download is an error and not an empty result, so the caller cannot
    // mistake it for nothing kept and start a second writer.
    EXPECT_EQ(DownloadFile::open_kept(target(), 7).error(),
              "Cannot create file: another download of this version is writing to this folder");
    // A part dropped without keep() is removed as before.
    live = std::unexpected(Failure{.kind = FailureKind::other, .text = "dropped"});
    EXPECT_FALSE(fs::exists(partial));
}

TEST_F(KeptDownload, SweepingRemovesOnlyUnheldStagedPartsOfTheFolder) {
    // Nothing holds this part once keep() returns, so it is swept in spite of its tag.
    keep("too short to continue", "tag");
    // The name is that of a staged part, but it belongs to a directory, which the sweep must leave
    // alone.
    const fs::path folder_at_a_part = folder / staged_part_name(8, "x");
    fs::create_directory(folder_at_a_part);
    std::ofstream(folder / ".zorvane-partial-7.tmp") << "not a staged part";
    // The number has 20 digits and is larger than a 64-bit integer can hold, signed or unsigned,
    // so the name must not be taken for that of a part.
    const fs::path beyond = folder / "99999999999999999999-0123456789abcdef.part";
    std::ofstream(beyond) << "no part of ours has such a version";
    // Has to stay in scope until after the sweep, since being held is what protects its part.
    auto live = DownloadFile::create((folder / "other.sql").string(), 9);
    ASSERT_TRUE(live) << live.error();

    // The callback answers with an empty set whatever ids it is given, so it singles out no
    // version here.
    const PartialDownloadSweeper sweeper(system_env(), [](std::span<const std::int64_t>) {
        return std::unordered_set<std::int64_t>{};
    });
    auto opened = system_env().open_folder(folder.string(), false);
    ASSERT_TRUE(opened);
    sweeper.sweep(**opened);
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_TRUE(fs::exists(folder / staged_part_name(9, (folder / "other.sql").string())))
        << "held by a live download";
    EXPECT_TRUE(fs::is_directory(folder_at_a_part));
    EXPECT_TRUE(fs::exists(folder / ".zorvane-partial-7.tmp"));
    EXPECT_TRUE(fs::exists(beyond));
}

// A staging folder is swept once in a run, before any of the run's downloads
// can have put a file there: a file that appears later is the run's own, which
// a download may just have made and not yet locked.
TEST_F(KeptDownload, AStagingFolderIsSweptOnceBeforeItIsFirstHandedOut) {
    fs::create_directories(folder);
    SyncFolder sync_folder(system_env(), folders.root().string());
    int sweeps = 0;
    // Counts the calls and also does a real sweep, so the test can check both how often it happens
    // and what it removes.
    StagingFolders stagings(sync_folder, [&](const Folder& swept) {
        ++sweeps;
        const PartialDownloadSweeper sweeper(system_env(), [](std::span<const std::int64_t>) {
            return std::unordered_set<std::int64_t>{};
        });
        sweeper.sweep(swept);
    });
    const std::vector<std::string> below{"sync"};
    // With false, a staging folder that does not exist gives a null pointer and no error, and
    // there is nothing to sweep yet.
    auto missing = stagings.for_folder(below, false);
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_EQ(*missing, nullptr) << "nothing is made before a download needs it";
    EXPECT_EQ(sweeps, 0);

    // Made by hand in the root of the sync folder, not in "sync" below it, because that is where
    // the staging folder for "sync" is looked for.
    const fs::path root_staging = folders.root() / staging_folder_name();
    fs::create_directory(root_staging);
    const fs::path leftover = root_staging / staged_part_name(1, "left by a killed run");
    std::ofstream(leftover) << "stale";
    auto first = stagings.for_folder(below, false);
    // Both levels are checked: the call succeeded, and the pointer it gave is not null.
    ASSERT_TRUE(first && *first) << "the one in the sync folder, on the same file system";
    EXPECT_FALSE(fs::exists(leftover));
    const fs::path made_since = root_staging / staged_part_name(2, "made, not yet locked");
    std::ofstream(made_since) << "the run's own";
    // Asking with true changes nothing once the folder is known: the same object comes back,
    // without a second sweep that would take the unlocked file made since.
    auto again = stagings.for_folder(below, true);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get(), first->get());
    EXPECT_EQ(sweeps, 1);
    EXPECT_TRUE(fs::exists(made_since));
}

}  // namespace
}  // namespace zv
