/*
 * Builds sample files with real command-line tools and compares the verdict of
 * check_restorable_file word for word. SampleFolder gives each test its own folder tree, where
 * make runs a shell script and verdict_of turns a verdict or a failure into one string.
 * SampleFiles sends a table of scripts through that path, and the later tests add tight unpack
 * limits, links and paths outside the sync folder. The archive tools and sqlite3 must be
 * installed, since a script that fails also fails its test.
 */
#include "restore/restorable_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/shell_command.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::run_shell;
using testing::shell_word;

// A sync folder of the test's own, with sample files made by the tools that
// make real backups.
class SampleFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps parallel runs apart. For a table case the test's name contains a
        // slash, as in GiveTheirVerdict/gzip_intact, so the root is then two levels deep and
        // create_directories has to make both.
        root_ = fs::temp_directory_path() /
                ("zv-restorable-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left, so that old samples
        // cannot change a verdict.
        fs::remove_all(root_);
        fs::create_directories(root_ / "s" / "app" / "2024-05-01");
    }
    void TearDown() override { fs::remove_all(root_); }

    [[nodiscard]] std::string folder() const { return root_.string(); }
    [[nodiscard]] std::string day() const { return (root_ / "s" / "app" / "2024-05-01").string(); }

    // Runs `script` in the day folder; fails the test when it fails.
    void make(const std::string& script) const {
        // Errors of the tools are sent to the same output, so the failure message shows why a
        // script failed.
        const auto run = run_shell("cd " + shell_word(day()) + " && (" + script + ") 2>&1");
        ASSERT_EQ(run.status, 0) << script << "\n" << run.output;
    }

    [[nodiscard]] std::string verdict_of(const std::string& name,
                                         const UnpackLimits& limits = {}) const {
        // A file that could not be examined is an error, not a verdict. The prefix added below
        // keeps the two apart, so that an expected "not checked" can never be met by a failure.
        auto verdict = check_restorable_file(folder(), day() + "/" + name, limits);
        if (!verdict) {
            return "failure: " + verdict.error().text;
        }
        return verdict_text(*verdict);
    }

  private:
    fs::path root_;
};

// A text that compresses like a real dump, a few hundred KiB.
constexpr const char* some_text =
    "seq 1 40000 | sed 's/^/INSERT INTO t VALUES (/; s/$/);/' > data.txt";
// Cuts `file` to `bytes` bytes ("-4": 4 bytes fewer), or to a share of it ("50%").
std::string cut(const std::string& file, const std::string& bytes) {
    // The share is worked out by the shell when the script runs, as the size is not known before.
    // It multiplies first and then divides in whole numbers: 50% of 1001 bytes is 50050 / 100 =
    // 500.
    if (bytes.ends_with('%')) {
        return "truncate -s $(( $(stat -c %s " + file + ") * " + bytes.substr(0, bytes.size() - 1) +
               " / 100 )) " + file;
    }
    // truncate takes "-4" as relative to the present size and "20" as the new size itself.
    return "truncate -s " + bytes + " " + file;
}
// Overwrites one byte at `offset` from the start (or from the end when negative).
std::string flip(const std::string& file, long offset) {
    // A negative offset counts back from the end: -6 in a file of 1000 bytes gives position 994,
    // where -1 would be the last byte.
    const std::string at =
        offset >= 0 ? std::to_string(offset)
                    : "$(( $(stat -c %s " + file + ") - " + std::to_string(-offset) + " ))";
    // The byte is replaced by 0x5a, not inverted, so a file that already holds that value there
    // would stay as it was. conv=notrunc keeps everything after it; without that dd would cut the
    // file at this point.
    return "printf '\\x5a' | dd of=" + file + " bs=1 seek=" + at + " conv=notrunc status=none";
}

// The name becomes part of the test's name, so it must be unique in the table and made of letters,
// digits and underscores only.
struct SampleCase {
    std::string name;
    std::string script;  // run in the day folder
    std::string file;
    std::string expected;
};

// GoogleTest finds this function by the type's namespace and uses it to print a case; without it
// the output would show the raw bytes of the struct.
void PrintTo(const SampleCase& sample, std::ostream* out) {
    *out << sample.name;
}

class SampleFiles : public SampleFolder, public ::testing::WithParamInterface<SampleCase> {};

TEST_P(SampleFiles, GiveTheirVerdict) {
    const SampleCase& sample = GetParam();
    make(sample.script);
    EXPECT_EQ(verdict_of(sample.file), sample.expected);
}

// A std::string copy, because two string literals or plain pointers cannot be joined with +.
const std::string text = some_text;
// The braces send all three parts into one file. The first line names the kind of dump and the
// last one tells that it is complete, so a cut to 50% keeps the former and loses the latter.
const std::string mysql_dump =
    "{ echo '-- MySQL dump 10.13  Distrib 8.0.36'; cat data.txt; "
    "echo '-- Dump completed on 2024-05-01  3:00:01'; } > dump.sql";
// The first -- ends printf's options, as the format itself begins with dashes. The completion
// comment is followed by further lines, so it is not the last line of the file.
const std::string pg_dump =
    "{ printf -- '--\\n-- PostgreSQL database dump\\n--\\n\\n'; cat data.txt; "
    "printf -- '--\\n-- PostgreSQL database dump complete\\n--\\n\\n'; } > pg.sql";

// Offsets aim at known parts. A gzip trailer is 8 bytes, checksum then length: "-4" removes the
// length, while -6 and -7 hit the checksum. The gzip header here is 10 bytes plus "data.txt" and
// its null, 19 in all, so a cut to 20 leaves one byte of data. The damaged checksum behind a
// finished tar shows that reading must go on to the end of the gzip stream. The dump cut before it
// was gzipped has a sound outer stream, so its contents must be examined as well.
INSTANTIATE_TEST_SUITE_P(
    Table, SampleFiles,
    ::testing::Values(
        SampleCase{"gzip_intact", text + " && gzip -k data.txt", "data.txt.gz", "intact"},
        SampleCase{"gzip_cut_in_the_middle",
                   text + " && gzip data.txt && " + cut("data.txt.gz", "50%"), "data.txt.gz",
                   "damaged: gzip stream ends early"},
        SampleCase{"gzip_cut_before_its_trailer",
                   text + " && gzip data.txt && " + cut("data.txt.gz", "-4"), "data.txt.gz",
                   "damaged: gzip stream ends early"},
        SampleCase{"gzip_cut_after_its_header",
                   text + " && gzip data.txt && " + cut("data.txt.gz", "20"), "data.txt.gz",
                   "damaged: gzip stream ends early"},
        SampleCase{"gzip_flipped_byte", text + " && gzip data.txt && " + flip("data.txt.gz", 3000),
                   "data.txt.gz", "damaged: gzip stream is corrupt"},
        SampleCase{"gzip_wrong_checksum_in_its_trailer",
                   text + " && gzip data.txt && " + flip("data.txt.gz", -6), "data.txt.gz",
                   "damaged: gzip stream is corrupt"},
        SampleCase{"bzip2_intact", text + " && bzip2 data.txt", "data.txt.bz2", "intact"},
        SampleCase{"bzip2_cut", text + " && bzip2 data.txt && " + cut("data.txt.bz2", "50%"),
                   "data.txt.bz2", "damaged: bzip2 stream ends early"},
        SampleCase{"bzip2_flipped_byte",
                   text + " && bzip2 data.txt && " + flip("data.txt.bz2", 2000), "data.txt.bz2",
                   "damaged: bzip2 stream is corrupt"},
        SampleCase{"xz_intact", text + " && xz data.txt", "data.txt.xz", "intact"},
        SampleCase{"xz_cut", text + " && xz data.txt && " + cut("data.txt.xz", "50%"),
                   "data.txt.xz", "damaged: xz stream ends early"},
        SampleCase{"xz_wrong_check_in_its_footer",
                   text + " && xz data.txt && " + flip("data.txt.xz", -30), "data.txt.xz",
                   "damaged: xz stream is corrupt"},
        SampleCase{"zstd_intact", text + " && zstd -q --rm data.txt", "data.txt.zst", "intact"},
        SampleCase{"zstd_cut", text + " && zstd -q --rm data.txt && " + cut("data.txt.zst", "50%"),
                   "data.txt.zst", "damaged: zstd stream ends early"},
        SampleCase{"zstd_wrong_checksum",
                   text + " && zstd -q --rm data.txt && " + flip("data.txt.zst", -2),
                   "data.txt.zst", "damaged: zstd stream is corrupt"},
        SampleCase{"tar_intact", text + " && cp data.txt b.txt && tar cf a.tar data.txt b.txt",
                   "a.tar", "intact"},
        SampleCase{
            "tar_cut_inside_an_entry",
            text + " && cp data.txt b.txt && tar cf a.tar data.txt b.txt && " + cut("a.tar", "50%"),
            "a.tar", "damaged: tar archive ends early"},
        SampleCase{"tar_gz_intact", text + " && tar czf a.tgz data.txt", "a.tgz", "intact"},
        SampleCase{"tar_gz_wrong_checksum_after_the_tar_ends",
                   text + " && tar czf a.tgz data.txt && " + flip("a.tgz", -7), "a.tgz",
                   "damaged: gzip stream is corrupt"},
        SampleCase{"gzip_of_two_members",
                   text + " && gzip -c data.txt > two.gz && gzip -c data.txt >> two.gz", "two.gz",
                   "intact"},
        SampleCase{
            "gzip_second_member_cut",
            text + " && gzip -c data.txt > two.gz && gzip -c data.txt | head -c 3000 >> two.gz",
            "two.gz", "damaged: gzip stream ends early"},
        SampleCase{"tar_gz_cut", text + " && tar czf a.tgz data.txt && " + cut("a.tgz", "60%"),
                   "a.tgz", "damaged: gzip stream ends early"},
        SampleCase{"zip_intact", text + " && zip -q a.zip data.txt", "a.zip", "intact"},
        SampleCase{"zip_cut", text + " && zip -q a.zip data.txt && " + cut("a.zip", "50%"), "a.zip",
                   "damaged: zip archive ends early"},
        SampleCase{"zip_flipped_byte_in_an_entry",
                   text + " && zip -q a.zip data.txt && " + flip("a.zip", 2000), "a.zip",
                   "damaged: zip archive is corrupt"},
        SampleCase{"mysql_dump_complete", text + " && " + mysql_dump, "dump.sql", "intact"},
        SampleCase{"mysql_dump_cut", text + " && " + mysql_dump + " && " + cut("dump.sql", "50%"),
                   "dump.sql", "damaged: MySQL dump ends without its completion line"},
        SampleCase{"postgres_dump_complete", text + " && " + pg_dump, "pg.sql", "intact"},
        SampleCase{"postgres_dump_gzipped_complete", text + " && " + pg_dump + " && gzip pg.sql",
                   "pg.sql.gz", "intact"},
        SampleCase{"postgres_dump_cut_then_gzipped",
                   text + " && " + pg_dump + " && " + cut("pg.sql", "70%") + " && gzip pg.sql",
                   "pg.sql.gz", "damaged: PostgreSQL dump ends without its completion line"},
        SampleCase{
            "sqlite_intact",
            "sqlite3 app.db 'CREATE TABLE t(a, b); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
            "SELECT i + 1 FROM n WHERE i < 5000) INSERT INTO t SELECT i, hex(randomblob(40)) "
            "FROM n; CREATE INDEX tb ON t(b);'",
            "app.db", "intact"},
        SampleCase{
            "sqlite_cut",
            "sqlite3 app.db 'CREATE TABLE t(a, b); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
            "SELECT i + 1 FROM n WHERE i < 5000) INSERT INTO t SELECT i, hex(randomblob(40)) "
            "FROM n;' && " +
                cut("app.db", "50%"),
            "app.db", "damaged: SQLite database ends early"},
        SampleCase{
            "sqlite_damaged_page",
            "sqlite3 app.db 'CREATE TABLE t(a, b); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
            "SELECT i + 1 FROM n WHERE i < 5000) INSERT INTO t SELECT i, hex(randomblob(40)) "
            "FROM n; CREATE INDEX tb ON t(b);' && "
            "dd if=/dev/urandom of=app.db bs=4096 seek=20 count=3 conv=notrunc status=none",
            "app.db", "damaged: SQLite database fails its integrity check"},
        SampleCase{"plain_text", text, "data.txt", "not checked: unknown format"},
        SampleCase{"a_line_of_text", "echo hello > hello.txt", "hello.txt",
                   "not checked: unknown format"},
        SampleCase{"random_bytes", "head -c 100000 /dev/urandom > blob.bin", "blob.bin",
                   "not checked: unknown format"},
        SampleCase{"empty_file", ": > empty.bak", "empty.bak", "not checked: empty file"}),
    [](const ::testing::TestParamInfo<SampleCase>& sample) { return sample.param.name; });

TEST_F(SampleFolder, ArchiveBombIsRefusedWithinItsLimit) {
    // 512 MiB of zeros in a few KiB: the check stops at the limit instead.
    make("head -c 536870912 /dev/zero | zstd -q > bomb.zst");
    // Four times the tiny packed size stays below least_bytes, so that floor becomes the limit: 1
    // << 20 bytes, shown as 1.00 MB. most_bytes plays no part here.
    const UnpackLimits limits{.bytes_per_byte = 4, .least_bytes = 1 << 20, .most_bytes = 8 << 20};
    // The verdict is "not checked" and not "damaged": reaching the limit says nothing about
    // whether the archive is sound.
    EXPECT_EQ(verdict_of("bomb.zst", limits),
              "not checked: zstd stream unpacks to more than 1.00 MB");
}

TEST_F(SampleFolder, ArchiveBombOfManyEntriesIsRefusedWithinItsLimit) {
    make(
        "head -c 4194304 /dev/zero > z && for i in 1 2 3 4 5 6 7 8; do cp z z$i; done && "
        "zip -q -9 bomb.zip z z1 z2 z3 z4 z5 z6 z7 z8 && rm z z?");
    // Nine entries of 4 MiB make 36 MiB. None passes 16 MiB alone, so the limit has to count them
    // together; four entries reach it exactly and the fifth goes over. Here the packed size times
    // 1000 is more than most_bytes, so the upper bound decides.
    const UnpackLimits limits{
        .bytes_per_byte = 1000, .least_bytes = 1 << 20, .most_bytes = 16 << 20};
    EXPECT_EQ(verdict_of("bomb.zip", limits),
              "not checked: zip archive unpacks to more than 16.00 MB");
}

TEST_F(SampleFolder, PathsThatLeadAwayAreNotRead) {
    // The script runs in the day folder, so ../real and ../linked lie beside it in s/app. The real
    // archive is sound, and each refusal below is therefore about the path or the kind of file.
    make(std::string(some_text) +
         " && gzip data.txt && ln -s data.txt.gz link.gz && mkdir -p ../real && "
         "cp data.txt.gz ../real/ && ln -s ../real ../linked && mkfifo pipe.gz");
    const std::string prefix = "failure: Cannot check ";
    // The link leads to a good archive in the same folder and is refused all the same.
    EXPECT_EQ(verdict_of("link.gz"), prefix + day() + "/link.gz: a symbolic link is in the way");
    // This time the link stands in the middle of the path and not at its end, so looking at the
    // last name alone would miss it.
    const std::string through = folder() + "/s/app/linked/data.txt.gz";
    EXPECT_EQ(check_restorable_file(folder(), through).error().text,
              "Cannot check " + through + ": a symbolic link is in the way");
    // Opening a pipe for reading in the ordinary way blocks until someone writes to it, and nobody
    // does here. The check must refuse it without such a wait.
    EXPECT_EQ(verdict_of("pipe.gz"), prefix + day() + "/pipe.gz: it is not a plain file");
    // The day folder is passed as the sync folder, which puts the existing, plain file in
    // s/app/real outside it. Its place is the only reason for the refusal.
    EXPECT_EQ(check_restorable_file(day(), folder() + "/s/app/real/data.txt.gz").error().text,
              "Cannot check " + folder() + "/s/app/real/data.txt.gz: it is not in the sync folder");
    // A missing file is a failure with the system's own words, not a verdict of damage.
    EXPECT_EQ(verdict_of("absent.gz"), prefix + day() + "/absent.gz: No such file or directory");
}

TEST_F(SampleFolder, SyncFolderThatIsALinkIsFollowedOnce) {
    make(std::string(some_text) + " && gzip data.txt");
    // The link lies beside the test's folder and not in it, so TearDown does not remove it and the
    // test has to.
    const std::string link = folder() + "-link";
    // Takes away a link left by an earlier run, which would make the next call fail. fs::remove
    // deletes the link and not its target, and a missing name is no error.
    fs::remove(link);
    fs::create_directory_symlink(folder(), link);
    // Both paths go through the link, so the file still lies under the given sync folder. Only the
    // sync folder itself may be a link; one further down is refused, as the test above shows.
    const auto verdict = check_restorable_file(link, link + "/s/app/2024-05-01/data.txt.gz");
    // Removed before the assertion, which would leave the test at once and the link behind.
    fs::remove(link);
    ASSERT_TRUE(verdict) << verdict.error().text;
    EXPECT_EQ(verdict_text(*verdict), "intact");
}

}  // namespace
}  // namespace zv
