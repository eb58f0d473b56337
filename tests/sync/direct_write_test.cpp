// A large download written past the page cache, and a smaller one whose
// pieces are gathered into larger writes through it: whatever the chunks, the
// offsets a kept file or a cut leaves, and whenever the file is read, kept,
// cut or published, the file holds exactly the bytes written; and the bytes
// of a large file do not stay in memory.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/failure_text.h"
#include "support/faulty_env.h"
#include "support/scoped_data_folders.h"
#include "sync/direct_blocks.h"
#include "sync/download_file.h"
#include "sync/staging_names.h"
#include "sync/sync_world.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t mib = std::uint64_t{1024} * 1024;

// Bytes that differ at every offset, so a block written twice or out of place shows.
std::string pattern(std::uint64_t from, std::uint64_t length) {
    std::string bytes(static_cast<std::size_t>(length), '\0');
    for (std::uint64_t i = 0; i < length; ++i) {
        const std::uint64_t at = from + i;
        bytes[static_cast<std::size_t>(i)] = static_cast<char>((at * 131) ^ (at >> 12));
    }
    return bytes;
}

using sync_test::read_file;

// Whether this folder's file system takes direct writes at all; where it does
// not, the downloads go through the page cache and there is nothing to see.
bool takes_direct_writes(const fs::path& folder) {
    const fs::path probe = folder / "direct-probe";
    const int descriptor = ::open(probe.c_str(), O_CREAT | O_WRONLY | O_DIRECT | O_CLOEXEC, 0600);
    if (descriptor >= 0) {
        ::close(descriptor);
    }
    fs::remove(probe);
    return descriptor >= 0;
}

// How many of the file's pages the page cache holds.
std::uint64_t cached_pages(const fs::path& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const auto size = static_cast<std::size_t>(fs::file_size(path));
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, descriptor, 0);
    ::close(descriptor);
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((size + page - 1) / page);
    ::mincore(mapped, size, resident.data());
    ::munmap(mapped, size);
    std::uint64_t held = 0;
    for (const unsigned char flags : resident) {
        held += flags & 1U;
    }
    return held;
}

class DirectWrite : public ::testing::Test {
  protected:
    testing::ScopedDataFolders folders;
    const fs::path folder = folders.root() / "sync";
    const fs::path destination = folder / "big.bin";
    const fs::path partial = folder / staged_part_name(3, destination.string());

    DownloadFile create() {
        auto file = DownloadFile::create(destination.string(), 3);
        EXPECT_TRUE(file) << file.error();
        return std::move(*file);
    }

    // The temporary file a kept download left in the folder.
    std::expected<std::optional<DownloadFile>, Failure> open_kept() const {
        auto opened = system_env().open_folder(folder.string(), false);
        if (!opened) {
            return std::unexpected(
                Failure{.kind = FailureKind::other, .text = opened.error().message()});
        }
        auto held = std::shared_ptr<const Folder>(std::move(*opened));
        return DownloadFile::open_kept(
            DownloadTarget{
                .folder = held, .staging = held, .name = "big.bin", .path = destination.string()},
            3);
    }

    // Writes pattern bytes [from, from + length) in pieces of `chunk`.
    static void write_pattern(DownloadFile& file, std::uint64_t from, std::uint64_t length,
                              std::uint64_t chunk) {
        for (std::uint64_t at = from; at < from + length; at += chunk) {
            const auto written = file.write(pattern(at, std::min(chunk, from + length - at)));
            ASSERT_TRUE(written) << written.error();
        }
    }

    // Keeps `file` with a mark, checks what the kept file holds, then continues
    // it from its `kept_length` to `total` bytes in pieces of `piece` and
    // publishes it: every byte must reach the destination.
    void keep_and_finish(DownloadFile& file, std::uint64_t kept_length, std::uint64_t total,
                         std::uint64_t piece, const std::shared_ptr<DirectBlocks>& blocks) const {
        file.keep("tag");
        ASSERT_TRUE(fs::exists(partial));
        EXPECT_EQ(read_file(partial) == pattern(0, kept_length), true);

        auto kept = open_kept();
        ASSERT_TRUE(kept && *kept);
        EXPECT_EQ((*kept)->kept_mark(), (KeptMark{kept_length, "tag"}));
        (*kept)->expect_size(total, blocks);
        write_pattern(**kept, kept_length, total - kept_length, piece);
        ASSERT_TRUE((*kept)->flush());
        ASSERT_TRUE((*kept)->publish());
        EXPECT_EQ(read_file(destination) == pattern(0, total), true);
    }
};

struct Shape {
    const char* name;
    std::optional<std::uint64_t> expected;  // expect_size(); nullopt: never called
    std::uint64_t total;
    std::uint64_t chunk;
};

class DirectWriteShapes : public DirectWrite, public ::testing::WithParamInterface<Shape> {};

TEST_P(DirectWriteShapes, ThePublishedFileHoldsExactlyTheBytesWritten) {
    const Shape& shape = GetParam();
    auto blocks = std::make_shared<DirectBlocks>(2);
    DownloadFile file = create();
    if (shape.expected) {
        file.expect_size(*shape.expected, blocks);
    }
    write_pattern(file, 0, shape.total, shape.chunk);
    EXPECT_EQ(file.size(), shape.total);
    ASSERT_TRUE(file.finish_writing());
    ASSERT_TRUE(file.flush());
    ASSERT_TRUE(file.publish());
    EXPECT_EQ(read_file(destination) == pattern(0, shape.total), true);
    EXPECT_EQ(fs::file_size(destination), shape.total);
    EXPECT_FALSE(fs::exists(partial));
}

INSTANTIATE_TEST_SUITE_P(
    Table, DirectWriteShapes,
    ::testing::Values(
        // Whole blocks, no tail.
        Shape{"WholeBlocks", 12 * mib, 12 * mib, 256 * std::uint64_t{1024}},
        // Chunks that straddle every block edge, and a tail of one byte.
        Shape{"OddChunksAndAOneByteTail", 8 * mib + 1, 8 * mib + 1, 777'777},
        // Length unknown: through the cache up to 8 MiB, then past it.
        Shape{"UnknownLength", std::nullopt, 9 * mib + 5, 100'003},
        // A file expected small never goes past the cache, even when it grows.
        Shape{"ExpectedSmall", 1000, 9 * mib, 512 * std::uint64_t{1024}},
        // A single chunk larger than every block together.
        Shape{"OneHugeChunk", 10 * mib, 10 * mib + 4097, 10 * mib + 4097},
        // libcurl's pieces of a smaller file, gathered in the cache.
        Shape{"SmallPiecesGathered", 3 * mib + 5, 3 * mib + 5, 16'384},
        // The same with no length known: the rest is written at the end.
        Shape{"SmallPiecesOfUnknownLength", std::nullopt, 2 * mib + 77, 16'001},
        // A small file in one piece, as a 16-byte backup comes.
        Shape{"OnePieceSmallFile", 16, 16, 16}),
    [](const ::testing::TestParamInfo<Shape>& shape) { return shape.param.name; });

TEST_F(DirectWrite, ReadingCuttingAndKeepingMidStreamSeeEveryByteWritten) {
    auto blocks = std::make_shared<DirectBlocks>(2);
    DownloadFile file = create();
    file.expect_size(20 * mib, blocks);
    write_pattern(file, 0, 10 * mib + 3, 300'001);

    // Reading back waits for the writes in flight.
    std::string back(5, '\0');
    const auto read = file.read_at(10 * mib - 2, back);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, 5U);
    EXPECT_EQ(back, pattern(10 * mib - 2, 5));

    // A cut at an odd offset, then more: writing past the cache starts again
    // at the next aligned offset, and the bytes before it are not lost.
    ASSERT_TRUE(file.truncate(3 * mib + 7));
    write_pattern(file, 3 * mib + 7, 6 * mib, 123'457);
    EXPECT_EQ(file.size(), 9 * mib + 7);

    // Keeping it: the mark covers everything written, and the file holds it;
    // continued from its odd length to the end, past the cache again.
    keep_and_finish(file, 9 * mib + 7, 20 * mib, 1 * mib, blocks);
}

TEST_F(DirectWrite, GatheredPiecesAreInTheFileWheneverItIsReadCutOrKept) {
    auto blocks = std::make_shared<DirectBlocks>(2);
    DownloadFile file = create();
    file.expect_size(4 * mib, blocks);
    write_pattern(file, 0, mib + 5, 16'000);
    // A piece larger than what is left of the gathering block after gathered ones.
    constexpr std::uint64_t large_piece = std::uint64_t{900} * 1024;
    write_pattern(file, mib + 5, large_piece, large_piece);
    // And small ones again, still gathered when the file is read.
    write_pattern(file, mib + 5 + large_piece, 3000, 1000);
    const std::uint64_t written = mib + 5 + large_piece + 3000;
    EXPECT_EQ(file.size(), written);

    std::string back(5, '\0');
    const auto read = file.read_at(written - 3, back);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(back.substr(0, *read), pattern(written - 3, 3));

    ASSERT_TRUE(file.truncate(700'007));
    // Pieces that leave 15,722 bytes gathered when the file is kept.
    write_pattern(file, 700'007, 3 * mib + 1 - 700'007, 15'000);
    keep_and_finish(file, 3 * mib + 1, 4 * mib, 16'000, blocks);
}

TEST_F(DirectWrite, ALargeFileDoesNotStayInThePageCache) {
    fs::create_directories(folder);
    if (!takes_direct_writes(folder)) {
        GTEST_SKIP() << "this file system takes no direct writes";
    }
    DownloadFile file = create();
    file.expect_size(64 * mib, std::make_shared<DirectBlocks>(4));
    write_pattern(file, 0, 64 * mib, 512 * std::uint64_t{1024});
    ASSERT_TRUE(file.finish_writing());
    // Only the head and tail could be in the cache; through it, every page would be.
    EXPECT_LT(cached_pages(partial), 64 * mib / 4096 / 8);
}

// A file system may take the first direct writes and refuse a later one
// (EINVAL: another alignment, say): that block and the rest go through the
// page cache, and the file holds every byte in its place.
TEST_F(DirectWrite, ADirectWriteRefusedMidFileGoesOnThroughThePageCache) {
    fs::create_directories(folder);
    if (!takes_direct_writes(folder)) {
        GTEST_SKIP() << "this file system takes no direct writes";
    }
    testing::FaultyEnv faults;
    auto file = DownloadFile::create(destination.string(), 3, faults);
    ASSERT_TRUE(file) << file.error();
    file->expect_size(20 * mib + 5, std::make_shared<DirectBlocks>(4));
    faults.fail_nth(testing::DiskStep::write, 3, std::errc::invalid_argument);
    write_pattern(*file, 0, 20 * mib + 5, 300'001);
    ASSERT_TRUE(file->flush());
    ASSERT_TRUE(file->publish());
    EXPECT_GT(faults.taken(testing::DiskStep::write), 3u) << "the refused block was written again";
    EXPECT_EQ(read_file(destination) == pattern(0, 20 * mib + 5), true);
}

struct Limited {
    const char* name;
    std::uint64_t expected;  // expect_size()
    std::uint64_t piece;     // the size of each write
};

class FailedWrites : public DirectWrite, public ::testing::WithParamInterface<Limited> {};

// A write that fails later than it was asked for (on the writer thread, or
// when gathered pieces are written) still fails the file.
TEST_P(FailedWrites, AFailedWriteFailsTheFileAndLeavesNothing) {
    const Limited& limited = GetParam();
    // A file size limit makes the writes fail the way a full disk would.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    std::optional<std::string> failure;
    {
        DownloadFile file = create();
        file.expect_size(limited.expected, std::make_shared<DirectBlocks>(4));
        rlimit small = old_limit;
        small.rlim_cur = limited.expected / 3 + 1000;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        for (std::uint64_t at = 0; at < limited.expected && !failure; at += limited.piece) {
            if (auto written = file.write(pattern(at, limited.piece)); !written) {
                failure = written.error().text;
            }
        }
        if (!failure) {
            if (auto finished = file.finish_writing(); !finished) {
                failure = finished.error().text;
            }
        }
        EXPECT_LE(file.size(), limited.expected / 3 + 1000);
        // Flushing and publishing find the failure too, never a short file.
        EXPECT_FALSE(file.flush());
        EXPECT_FALSE(file.publish());
    }
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    static_cast<void>(std::signal(SIGXFSZ, old_handler));
    EXPECT_EQ(failure, "Write error: File too large");
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_FALSE(fs::exists(partial));
}

INSTANTIATE_TEST_SUITE_P(Table, FailedWrites,
                         ::testing::Values(Limited{"PastTheCache", 32 * mib, mib},
                                           Limited{"GatheredInTheCache", 6 * mib, 16'384}),
                         [](const ::testing::TestParamInfo<Limited>& limited) {
                             return limited.param.name;
                         });

}  // namespace
}  // namespace zv
