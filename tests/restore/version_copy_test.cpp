// "Save a copy" of a recorded version: the copy is checked against the row's
// SHA-256 before it takes its name, never replaces a file unasked, never
// reads through a planted link, and leaves nothing behind when the disk is
// full, the bytes changed or the user stops it.

#include "restore/version_copy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>
#include <vector>

#include "support/faulty_env.h"
#include "sync/sha256.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

std::string sha256_of(const std::string& bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.hex_digest().value_or("");
}

// The temporary stream closes at the end of the statement, so its buffer is flushed before this
// returns. A file already there is truncated first.
void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Takes the size first and fills a string of that length. fs::file_size throws for a missing file,
// so a copy that was never made fails the test here.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(fs::file_size(path), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Sorted, because directory_iterator gives entries in no set order. Hidden names are listed too,
// so a leftover temporary file shows up whatever it is called.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Gives each test a tree of its own: sync_ holds the recorded version at source_, out_ receives
// the copies. The default member initializers run before the constructor body, so the paths are
// ready when the folders are made.
class VersionCopyTest : public ::testing::Test {
  protected:
    VersionCopyTest() {
        fs::remove_all(root_);
        fs::create_directories(sync_ / "srv" / "db" / "2024-05-01");
        fs::create_directories(out_);
        // Three pieces and a bit, so that a stop lands between pieces.
        content_.assign((3U << 20U) + 123U, 'x');
        // Marks each 4096-byte block with a letter, so that mixed-up pieces change the hash: block
        // 0 starts with 'a', and block 256, at 1 MiB, with 'w', since 256 % 26 is 22.
        for (std::size_t i = 0; i < content_.size(); i += 4096) {
            content_[i] = static_cast<char>('a' + (i / 4096) % 26);
        }
        write_file(source_, content_);
    }
    ~VersionCopyTest() override { fs::remove_all(root_); }

    // The hash comes from content_, not from the file, so a test can change the file and still ask
    // for the recorded bytes. It carries the "sha256:" prefix here, while the checksum test passes
    // bare digits.
    VersionCopy request(const std::string& name, bool overwrite = false) const {
        return VersionCopy{.sync_folder = sync_.string(),
                           .source = source_.string(),
                           .file_hash = "sha256:" + sha256_of(content_),
                           .destination = (out_ / name).string(),
                           .overwrite = overwrite};
    }

    // Must stay declared before sync_, out_ and source_, which are built from it in declaration
    // order. The process id and the test name keep test processes that run side by side out of
    // each other's folders.
    fs::path root_ = fs::temp_directory_path() /
                     ("zv-copy-" + std::to_string(::getpid()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::path sync_ = root_ / "sync";
    fs::path out_ = root_ / "out";
    fs::path source_ = sync_ / "srv" / "db" / "2024-05-01" / "dump.sql.gz";
    std::string content_;
};

TEST_F(VersionCopyTest, CopiesTheCheckedBytesUnderTheChosenNameAndLeavesNothingElse) {
    std::uint64_t last = 0;
    const auto saved = save_version_copy(request("restored.sql.gz"), system_env(), {},
                                         [&](std::uint64_t copied) { last = copied; });
    ASSERT_TRUE(saved.has_value()) << saved.error().text;
    EXPECT_EQ(*saved, (out_ / "restored.sql.gz").string());
    EXPECT_EQ(read_file(out_ / "restored.sql.gz"), content_);
    // The callback gets a running total, not the size of each piece: its last value is the whole
    // length, 3145851 bytes.
    EXPECT_EQ(last, content_.size());
    EXPECT_EQ(names_in(out_), (std::vector<std::string>{"restored.sql.gz"}));
    // Exactly 0600: the copy can be read and written by its owner and by nobody else.
    EXPECT_EQ(fs::status(out_ / "restored.sql.gz").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(VersionCopyTest, AnExistingNameIsReplacedOnlyWhenToldAndALinkThereIsNotFollowed) {
    write_file(out_ / "taken", "mine");
    const auto refused = save_version_copy(request("taken"), system_env(), {}, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, "taken already exists in " + out_.string());
    EXPECT_EQ(read_file(out_ / "taken"), "mine");
    EXPECT_EQ(names_in(out_), (std::vector<std::string>{"taken"}));

    ASSERT_TRUE(save_version_copy(request("taken", true), system_env(), {}, {}).has_value());
    EXPECT_EQ(read_file(out_ / "taken"), content_);

    // A link at the name: replaced as a name, the file it points to untouched.
    write_file(root_ / "elsewhere", "not yours to change");
    fs::create_symlink(root_ / "elsewhere", out_ / "linked");
    ASSERT_TRUE(save_version_copy(request("linked", true), system_env(), {}, {}).has_value());
    // read_file follows links, so the right content alone cannot tell a replaced link from one
    // that was written through. This check and the one on "elsewhere" can.
    EXPECT_FALSE(fs::is_symlink(out_ / "linked"));
    EXPECT_EQ(read_file(out_ / "linked"), content_);
    EXPECT_EQ(read_file(root_ / "elsewhere"), "not yours to change");

    // The overwrite flag covers files and links only: a folder at the name is refused even with it
    // set, and with a text of its own.
    fs::create_directory(out_ / "a-folder");
    const auto on_folder = save_version_copy(request("a-folder", true), system_env(), {}, {});
    ASSERT_FALSE(on_folder.has_value());
    EXPECT_EQ(on_folder.error().text, "a-folder in " + out_.string() + " is a folder");
}

TEST_F(VersionCopyTest, APlantedLinkInTheSyncFolderIsNeverReadThrough) {
    write_file(root_ / "secret", "another user's file");
    // The file itself, then a folder on its way, replaced by links.
    fs::remove(source_);
    fs::create_symlink(root_ / "secret", source_);
    auto copied = save_version_copy(request("a"), system_env(), {}, {});
    ASSERT_FALSE(copied.has_value());
    // The bytes of "secret" would fail the hash check as well, so it is the text that shows the
    // link itself was refused.
    EXPECT_EQ(copied.error().text,
              "Cannot read " + source_.string() + ": a symbolic link is in the way");

    fs::remove(source_);
    fs::rename(sync_ / "srv" / "db", root_ / "real-db");
    fs::create_symlink(root_ / "real-db", sync_ / "srv" / "db");
    // The recorded bytes are in place behind the linked folder and their hash would match, so only
    // a check of the folders on the way can refuse this copy.
    write_file(root_ / "real-db" / "2024-05-01" / "dump.sql.gz", content_);
    copied = save_version_copy(request("b"), system_env(), {}, {});
    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error().text,
              "Cannot read " + source_.string() + ": a symbolic link is in the way");
    EXPECT_TRUE(names_in(out_).empty());
}

TEST_F(VersionCopyTest, FailuresOnTheWayLeaveNoPartialCopy) {
    struct Case {
        std::string name;
        std::function<void(testing::FaultyEnv&)> arm;
        std::string text;
        FailureKind kind;
    };
    const std::vector<Case> cases{
        {"full disk on the second piece",
         [](testing::FaultyEnv& env) {
             env.fail_from(testing::DiskStep::write, 2, std::errc::no_space_on_device);
         },
         "Cannot save the copy: No space left on device", FailureKind::disk_full},
        {"full disk when flushed",
         [](testing::FaultyEnv& env) {
             env.fail_nth(testing::DiskStep::flush, 1, std::errc::no_space_on_device);
         },
         "Cannot save the copy: No space left on device", FailureKind::disk_full},
        {"rename refused",
         [](testing::FaultyEnv& env) {
             // By the time of the rename the whole copy has been written under another name, so
             // here the cleanup has a complete file to remove.
             env.fail_nth(testing::DiskStep::rename, 1, std::errc::permission_denied);
         },
         "Cannot save the copy: Permission denied", FailureKind::no_access},
    };
    for (const Case& c : cases) {
        // A new environment for each case, so that a fault armed for one does not carry over into
        // the next. The folder out_ is shared, which is why it must be empty after each case.
        testing::FaultyEnv env;
        c.arm(env);
        const auto saved = save_version_copy(request("copy"), env, {}, {});
        ASSERT_FALSE(saved.has_value()) << c.name;
        EXPECT_EQ(saved.error().text, c.text) << c.name;
        EXPECT_EQ(saved.error().kind, c.kind) << c.name;
        EXPECT_TRUE(names_in(out_).empty()) << c.name;
    }
}

TEST_F(VersionCopyTest, ChangedBytesAndAStopAreRefusedWithNothingLeft) {
    VersionCopy changed = request("copy");
    // Well formed but wrong, so the request gets as far as comparing hashes. The error then names
    // both values, the expected one and the one computed from the copied bytes.
    changed.file_hash = std::string(64, 'a');
    const auto mismatch = save_version_copy(changed, system_env(), {}, {});
    ASSERT_FALSE(mismatch.has_value());
    EXPECT_EQ(mismatch.error().kind, FailureKind::checksum);
    EXPECT_EQ(mismatch.error().text, "The copy does not match the backup's checksum: expected " +
                                         std::string(64, 'a') + ", got " + sha256_of(content_));
    EXPECT_TRUE(names_in(out_).empty());

    std::stop_source stop;
    // The stop is requested from inside the first progress report, while later pieces are still to
    // be copied. With content of a single piece the copy could be complete before the stop was
    // noticed.
    const auto cancelled = save_version_copy(request("copy"), system_env(), stop.get_token(),
                                             [&](std::uint64_t) { stop.request_stop(); });
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error().text, "The copy was cancelled");
    EXPECT_TRUE(names_in(out_).empty());
}

}  // namespace
}  // namespace zv
