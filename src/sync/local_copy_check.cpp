/*
 * Compares recorded files with what is on the disk. check_local_copies spreads the files over
 * threads through walk_recorded_files, and check_one judges each from the cheapest test to the
 * dearest: presence, type, size, then the digest of the whole content. The first test that fails
 * settles the verdict, so a file of the wrong size is never read.
 */
#include "sync/local_copy_check.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "sync/expected_checksum.h"
#include "sync/recorded_files_walk.h"
#include "sync/sha256.h"

namespace zv {
namespace {

// Large reads keep the disk streaming; one buffer per thread.
constexpr std::size_t read_buffer_bytes = std::size_t{1024} * 1024;

struct FileCloser {
    // Opened for reading only: a failed close loses nothing.
    void operator()(std::FILE* file) const { static_cast<void>(std::fclose(file)); }
};

LocalCopyState check_one(const SyncedFile& file, std::vector<char>& buffer) {
    std::error_code error;
    const auto status = std::filesystem::status(file.local_path, error);
    if (error || !std::filesystem::exists(status)) {
        return LocalCopyState::missing;
    }
    if (!std::filesystem::is_regular_file(status)) {
        return LocalCopyState::damaged;
    }
    const auto size = std::filesystem::file_size(file.local_path, error);
    // The negative test comes before the cast, which would turn -1 into a huge unsigned size.
    if (error || file.file_size < 0 || size != static_cast<std::uintmax_t>(file.file_size)) {
        return LocalCopyState::damaged;
    }
    const auto expected = ExpectedChecksum::from_file_hash(file.file_hash);
    // Without a usable digest in the record, the matching size is all there is to go by.
    if (!expected) {
        return LocalCopyState::intact;
    }
    const std::unique_ptr<std::FILE, FileCloser> in(std::fopen(file.local_path.c_str(), "rb"));
    if (!in) {
        return LocalCopyState::damaged;
    }
    Sha256 hash;
    std::uintmax_t read_total = 0;
    for (;;) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get());
        if (n > 0) {
            hash.update(std::string_view(buffer.data(), n));
            read_total += n;
        }
        // A short read means either the end or an error, and ferror tells them apart. A file of
        // exactly 1 MiB fills the buffer once and ends on a second read of 0 bytes.
        if (n < buffer.size()) {
            if (std::ferror(in.get()) != 0) {
                return LocalCopyState::damaged;
            }
            break;
        }
    }
    const auto digest = hash.hex_digest();
    // The byte count also catches a file whose length changed between the size test and the end of
    // reading.
    if (!digest || read_total != size || !expected->matches(*digest)) {
        return LocalCopyState::damaged;
    }
    return LocalCopyState::intact;
}

}  // namespace

std::vector<LocalCopyVerdict> check_local_copies(const std::vector<SyncedFile>& files,
                                                 unsigned threads,
                                                 const SyncProgressSink& progress) {
    // Sized up front, so that each step writes only its own slot and the threads need no lock.
    std::vector<LocalCopyVerdict> verdicts(files.size());
    walk_recorded_files(files, threads, progress, false, [&]() -> RecordedFileStep {
        return [&files, &verdicts,
                buffer = std::vector<char>(read_buffer_bytes)](std::size_t i) mutable {
            verdicts[i] = LocalCopyVerdict{&files[i], check_one(files[i], buffer)};
        };
    });
    return verdicts;
}

}  // namespace zv
