#include "sync/local_copy_check.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/worker_pool.h"
#include "sync/expected_checksum.h"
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
    if (error || file.file_size < 0 || size != static_cast<std::uintmax_t>(file.file_size)) {
        return LocalCopyState::damaged;
    }
    const auto expected = ExpectedChecksum::from_file_hash(file.file_hash);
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
        if (n < buffer.size()) {
            if (std::ferror(in.get()) != 0) {
                return LocalCopyState::damaged;
            }
            break;
        }
    }
    const auto digest = hash.hex_digest();
    if (!digest || read_total != size || !expected->matches(*digest)) {
        return LocalCopyState::damaged;
    }
    return LocalCopyState::intact;
}

}  // namespace

std::vector<LocalCopyVerdict> check_local_copies(const std::vector<SyncedFile>& files,
                                                 unsigned threads,
                                                 const SyncProgressSink& progress) {
    std::vector<LocalCopyVerdict> verdicts(files.size());
    SyncProgress report;
    report.versions_known = static_cast<std::int64_t>(files.size());
    for (const SyncedFile& file : files) {
        report.bytes_known += std::max<std::int64_t>(file.file_size, 0);
    }
    std::mutex report_mutex;  // guards report and the calls of progress
    if (progress) {
        progress(report);
    }

    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        std::vector<char> buffer(read_buffer_bytes);
        for (std::size_t i = next++; i < files.size(); i = next++) {
            verdicts[i] = LocalCopyVerdict{&files[i], check_one(files[i], buffer)};
            if (progress) {
                const std::lock_guard lock(report_mutex);
                ++report.versions_done;
                report.bytes_done += std::max<std::int64_t>(files[i].file_size, 0);
                report.current_file = files[i].file_name;
                progress(report);
            }
        }
    };
    const unsigned count = std::clamp<unsigned>(
        threads, 1, static_cast<unsigned>(std::max<std::size_t>(files.size(), 1)));
    {
        // The calling thread reads files too; the pool brings the others.
        std::optional<WorkerPool> helpers;
        if (count > 1) {
            helpers.emplace(count - 1, count - 1);
            for (unsigned t = 1; t < count; ++t) {
                helpers->submit(work);
            }
        }
        work();
    }
    if (progress) {
        report.finished = true;
        progress(report);
    }
    return verdicts;
}

}  // namespace zv
