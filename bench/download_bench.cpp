// Download throughput and memory of fetch_version, the sync run's download
// (flushed and renamed as the run does), against the curl command-line tool,
// both fetching from the reference server on 127.0.0.1 in the same run,
// alternating round by round:
//
//   curl -s -o FILE -H "Authorization: Bearer TOKEN" URL
//
// Ours runs unchecked and with the SHA-256 check on (hashing in the same pass,
// compared with the listed file_hash).
//
// Each download runs in its own child process (this program re-executed with
// --child-fetch, or curl), so the server's memory is not counted and
// the peak resident memory is the downloader's own (wait4's ru_maxrss). Our
// downloads end with the data flushed to disk (fdatasync) before the rename;
// curl's do not, so the disk's flush cost is on our side only unless --dir
// points at a tmpfs such as /dev/shm. For that reason a further figure is
// printed: curl followed by `sync -d FILE` (the same durability as ours).
// Between downloads the whole system is synced, outside the timing, so that one
// download's write-back does not slow the next.
//
// Then resuming: the checked download broken off at --break-mib (the server
// drops the connection there; the kept part is flushed and marked), then the
// next fetch_version continues it (reading back and hashing the kept part,
// fetching the rest with a range request), timed against starting the same
// download from zero. The kept part is read back once from the page cache
// (just written, as after a quick retry) and once from the disk (its pages
// dropped with posix_fadvise first, as after a restart of the machine).
//
// Usage: download_bench [--dir FOLDER] [--rounds N] [--large-mib N] [--break-mib N]
// Goal: our throughput at least 0.95 of curl's, also with the check on; peak
// memory independent of size; resuming faster than starting again.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "devserver/dev_server.h"
#include "sync/download_file.h"
#include "sync/staging_names.h"
#include "sync/version_fetch.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t bytes_per_mib = 1024ULL * 1024ULL;
constexpr std::uint64_t large_version = 1;
constexpr std::uint64_t small_version = 2;

struct ChildFigures {
    double seconds = 0;
    long peak_rss_kib = 0;
    int exit_code = -1;
};

// Runs `argv` as a child process; measures its wall time and its own peak RSS.
ChildFigures run_child(const std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const std::string& arg : argv) {
        pointers.push_back(const_cast<char*>(arg.c_str()));  // posix_spawn's signature
    }
    pointers.push_back(nullptr);
    ChildFigures figures;
    const auto start = Clock::now();
    pid_t pid = 0;
    if (::posix_spawnp(&pid, pointers[0], nullptr, nullptr, pointers.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", pointers[0]);
        return figures;
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    figures.peak_rss_kib = usage.ru_maxrss;
    figures.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return figures;
}

// The --child-fetch mode: one fetch_version (checked against `file_hash`, or
// not when it is empty), then the flush and rename the run's committer does.
// Exit 0 when the file is final, 3 when the download broke off (the part is
// kept), 1 otherwise.
int child_fetch(const std::string& base_url, const std::string& token, const std::string& version,
                const std::string& destination, const std::string& file_size,
                const std::string& file_hash) {
    zv::ApiClient client = zv::ApiClient::with_token(base_url, token);
    auto fetched = zv::fetch_version(client,
                                     zv::VersionFetch{
                                         .version_id = std::stoull(version),
                                         .file_size = std::stoull(file_size),
                                         .file_hash = file_hash,
                                         .destination = destination,
                                         .folder = {},
                                         .staging = {},
                                         .verify = !file_hash.empty(),
                                         .limiter = nullptr,
                                         .blocks = nullptr,
                                     },
                                     {});
    if (!fetched) {
        if (fetched.error().kind == zv::FailureKind::body_cut_off) {
            return 3;
        }
        std::fprintf(stderr, "fetch failed: %s\n", fetched.error().text.c_str());
        return 1;
    }
    if (auto flushed = fetched->file.flush(); !flushed) {
        std::fprintf(stderr, "flush failed: %s\n", flushed.error().text.c_str());
        return 1;
    }
    if (auto published = fetched->file.publish(); !published) {
        std::fprintf(stderr, "publish failed: %s\n", published.error().text.c_str());
        return 1;
    }
    return 0;
}

// Drops the cached pages of `path` (written and flushed, so they are clean).
void evict_from_cache(const fs::path& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor >= 0) {
        ::fdatasync(descriptor);
        ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
        ::close(descriptor);
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

zv::devserver::DataSet bench_data_set(std::uint64_t large_bytes) {
    zv::devserver::DataSet data;
    zv::devserver::ServerRecord server;
    server.id = 1;
    server.name = "bench";
    server.hostname = "bench.local";
    data.servers.push_back(server);
    zv::devserver::VersionRecord large;
    large.version_id = large_version;
    large.backup_id = 1;
    large.server_id = 1;
    large.app_name = "bench";
    large.file_name = "large.bin";
    large.file_size = large_bytes;
    large.created_at = "2024-05-01T10:00:00Z";
    zv::devserver::VersionRecord small = large;
    small.version_id = small_version;
    small.file_name = "small.bin";
    small.file_size = 16 * bytes_per_mib;
    data.versions = {large, small};
    return data;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 7 && args[0] == "--child-fetch") {
        return child_fetch(args[1], args[2], args[3], args[4], args[5], args[6]);
    }
    fs::path folder = fs::temp_directory_path();
    int rounds = 3;
    std::uint64_t large_mib = 1024;
    std::uint64_t break_mib = 900;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--dir") {
            folder = args[i + 1];
        } else if (args[i] == "--rounds") {
            rounds = std::max(1, std::stoi(args[i + 1]));
        } else if (args[i] == "--large-mib") {
            large_mib = std::max<std::uint64_t>(1, std::stoull(args[i + 1]));
        } else if (args[i] == "--break-mib") {
            break_mib = std::stoull(args[i + 1]);
        }
    }
    const std::uint64_t large_bytes = large_mib * bytes_per_mib;
    const std::uint64_t break_bytes = std::min(break_mib, large_mib) * bytes_per_mib;
    if (break_bytes < zv::min_kept_bytes) {
        std::fprintf(stderr, "--break-mib: a break below 8 MiB keeps nothing to resume\n");
        return 2;
    }
    const std::string large_hash = zv::devserver::version_hash(large_version, large_bytes);

    zv::devserver::Config config;
    config.data = bench_data_set(large_bytes);
    auto server = zv::devserver::DevServer::start(std::move(config));
    if (!server) {
        std::fprintf(stderr, "%s\n", server.error().c_str());
        return 1;
    }
    const std::string base_url = (*server)->base_url();
    zv::ApiClient sign_in = zv::ApiClient::new_client(base_url);
    const auto login = sign_in.login("demo", "demo-password", "Desktop Sync Agent");
    if (!login) {
        std::fprintf(stderr, "login failed: %s\n", login.error().c_str());
        return 1;
    }
    const std::string token = login->token;
    const std::string self = fs::canonical("/proc/self/exe").string();
    const fs::path ours_file = folder / "zv-download-bench-ours.bin";
    const fs::path curl_file = folder / "zv-download-bench-curl.bin";
    const auto url = [&](std::uint64_t version) {
        return base_url + "/api/v1/desktop/backups/" + std::to_string(version) + "/download";
    };
    const auto curl = [&](std::uint64_t version) {
        return run_child({"curl", "-s", "-o", curl_file.string(), "-H",
                          "Authorization: Bearer " + token, url(version)});
    };
    const auto curl_durable = [&](std::uint64_t version) {
        ChildFigures figures = curl(version);
        const ChildFigures flush = run_child({"sync", "-d", curl_file.string()});
        figures.seconds += flush.seconds;
        figures.exit_code = figures.exit_code != 0 ? figures.exit_code : flush.exit_code;
        return figures;
    };
    const auto check = [](const ChildFigures& figures, const fs::path& file, std::uint64_t size,
                          const char* who) {
        std::error_code error;
        if (figures.exit_code != 0 || fs::file_size(file, error) != size) {
            std::fprintf(stderr, "%s download failed (exit %d)\n", who, figures.exit_code);
            return false;
        }
        return true;
    };

    const auto fetch = [&](std::uint64_t version, std::uint64_t size, const std::string& hash) {
        return run_child({self, "--child-fetch", base_url, token, std::to_string(version),
                          ours_file.string(), std::to_string(size), hash});
    };

    std::printf("download_bench: %llu MiB version from zorvane-devserver at %s, into %s\n",
                static_cast<unsigned long long>(large_mib), base_url.c_str(),
                folder.string().c_str());
    // The contenders of one round, in the order of their columns.
    enum Who { plain, checked, plain_curl, durable_curl, contenders };
    const std::array<const char*, contenders> names = {"fetch_version", "fetch_version + SHA-256",
                                                       "curl", "curl + sync -d"};
    std::array<std::vector<double>, contenders> mibs;
    std::vector<double> checked_seconds;
    long ours_large_rss = 0;
    const double large_in_mib =
        static_cast<double>(large_bytes) / static_cast<double>(bytes_per_mib);
    for (int round = 1; round <= rounds; ++round) {
        std::array<ChildFigures, contenders> figures;
        // Rotate who goes first, so that none always meets the same state.
        for (int turn = 0; turn < contenders; ++turn) {
            const auto who = static_cast<std::size_t>((turn + round) % contenders);
            figures[who] = who == plain        ? fetch(large_version, large_bytes, "")
                           : who == checked    ? fetch(large_version, large_bytes, large_hash)
                           : who == plain_curl ? curl(large_version)
                                               : curl_durable(large_version);
            const bool by_us = who == plain || who == checked;
            const fs::path& file = by_us ? ours_file : curl_file;
            if (!check(figures[who], file, large_bytes, names[who])) {
                return 1;
            }
            fs::remove(file);
            ::sync();
        }
        std::printf("  round %d:", round);
        for (std::size_t who = 0; who < contenders; ++who) {
            mibs[who].push_back(large_in_mib / figures[who].seconds);
            std::printf("%s %s %.1f MiB/s (%.2f s)", who == 0 ? "" : ",", names[who],
                        mibs[who].back(), figures[who].seconds);
        }
        std::printf("\n");
        checked_seconds.push_back(figures[checked].seconds);
        ours_large_rss =
            std::max({ours_large_rss, figures[plain].peak_rss_kib, figures[checked].peak_rss_kib});
    }
    const ChildFigures small = fetch(small_version, 16 * bytes_per_mib, "");
    const bool small_ok = check(small, ours_file, 16 * bytes_per_mib, "our");
    fs::remove(ours_file);
    if (!small_ok) {
        return 1;
    }

    std::array<double, contenders> medians{};
    for (std::size_t who = 0; who < contenders; ++who) {
        medians[who] = median(mibs[who]);
    }
    std::printf("throughput (median of %d):", rounds);
    for (std::size_t who = 0; who < contenders; ++who) {
        std::printf("%s %s %.1f MiB/s", who == 0 ? "" : ",", names[who], medians[who]);
    }
    std::printf("\n");
    for (const Who who : {plain, checked}) {
        std::printf("  %s: ratio to curl %.3f (goal >= 0.95), to curl + sync -d %.3f\n", names[who],
                    medians[who] / medians[plain_curl], medians[who] / medians[durable_curl]);
    }
    std::printf(
        "peak resident memory of our downloads: 16 MiB file %ld KiB, %llu MiB file "
        "%ld KiB\n",
        small.peak_rss_kib, static_cast<unsigned long long>(large_mib), ours_large_rss);

    // Resuming at break_bytes against starting again (the checked rounds above).
    const fs::path kept_file = folder / zv::staged_part_name(large_version, ours_file.string());
    std::vector<double> warm_seconds;
    std::vector<double> cold_seconds;
    for (int round = 1; round <= rounds; ++round) {
        for (const bool cold : {false, true}) {
            zv::devserver::Faults faults;
            faults.drop_download_after_bytes = break_bytes;
            (*server)->set_faults(faults);
            const ChildFigures broken = fetch(large_version, large_bytes, large_hash);
            (*server)->set_faults({});
            std::error_code error;
            if (broken.exit_code != 3 || fs::file_size(kept_file, error) != break_bytes) {
                std::fprintf(stderr, "the broken download kept no %llu MiB part (exit %d)\n",
                             static_cast<unsigned long long>(break_bytes / bytes_per_mib),
                             broken.exit_code);
                return 1;
            }
            ::sync();
            if (cold) {
                evict_from_cache(kept_file);
            }
            const ChildFigures resumed = fetch(large_version, large_bytes, large_hash);
            if (!check(resumed, ours_file, large_bytes, "resumed") || fs::exists(kept_file)) {
                return 1;
            }
            fs::remove(ours_file);
            ::sync();
            (cold ? cold_seconds : warm_seconds).push_back(resumed.seconds);
        }
        std::printf("  resume round %d: kept part cached %.2f s, kept part read from disk %.2f s\n",
                    round, warm_seconds.back(), cold_seconds.back());
    }
    const double again = median(checked_seconds);
    std::printf(
        "resuming %llu MiB broken at %llu MiB (median of %d), checked: %.2f s with the kept part "
        "cached, %.2f s read from disk; starting again %.2f s (%.1fx, %.1fx faster)\n",
        static_cast<unsigned long long>(large_mib),
        static_cast<unsigned long long>(break_bytes / bytes_per_mib), rounds, median(warm_seconds),
        median(cold_seconds), again, again / median(warm_seconds), again / median(cold_seconds));
    return 0;
}
