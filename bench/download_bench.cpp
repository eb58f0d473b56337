// Download throughput and memory of ApiClient::download_version against the
// curl command-line tool, both fetching from the reference server on 127.0.0.1
// in the same run, alternating round by round:
//
//   curl -s -o FILE -H "Authorization: Bearer TOKEN" URL
//
// Each download runs in its own child process (this program re-executed with
// --child, or curl), so the server's memory is not counted and the peak
// resident memory is the downloader's own (wait4's ru_maxrss). Our downloads
// end with the data flushed to disk (fdatasync) before the rename; curl's do
// not, so the disk's flush cost is on our side only unless --dir points at a
// tmpfs such as /dev/shm. For that reason a third figure is printed: curl
// followed by `sync -d FILE` (the same durability as ours). Between downloads
// the whole system is synced, outside the timing, so that one download's
// write-back does not slow the next.
//
// Usage: download_bench [--dir FOLDER] [--rounds N] [--large-mib N]
// Goal: our throughput at least 0.95 of curl's; peak memory independent of size.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "devserver/dev_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1024ULL * 1024ULL;
constexpr std::uint64_t kLargeVersion = 1;
constexpr std::uint64_t kSmallVersion = 2;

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

// The --child mode: one download_version, nothing else.
int child_download(const std::string& base_url, const std::string& token,
                   const std::string& version, const std::string& destination) {
    zv::ApiClient client = zv::ApiClient::with_token(base_url, token);
    const auto written = client.download_version(std::stoull(version), destination);
    if (!written) {
        std::fprintf(stderr, "download failed: %s\n", written.error().c_str());
        return 1;
    }
    return 0;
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
    large.version_id = kLargeVersion;
    large.backup_id = 1;
    large.server_id = 1;
    large.app_name = "bench";
    large.file_name = "large.bin";
    large.file_size = large_bytes;
    large.created_at = "2024-05-01T10:00:00Z";
    zv::devserver::VersionRecord small = large;
    small.version_id = kSmallVersion;
    small.file_name = "small.bin";
    small.file_size = 16 * kMiB;
    data.versions = {large, small};
    return data;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 5 && args[0] == "--child") {
        return child_download(args[1], args[2], args[3], args[4]);
    }
    fs::path folder = fs::temp_directory_path();
    int rounds = 3;
    std::uint64_t large_mib = 1024;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--dir") {
            folder = args[i + 1];
        } else if (args[i] == "--rounds") {
            rounds = std::max(1, std::stoi(args[i + 1]));
        } else if (args[i] == "--large-mib") {
            large_mib = std::max<std::uint64_t>(1, std::stoull(args[i + 1]));
        }
    }
    const std::uint64_t large_bytes = large_mib * kMiB;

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
    const auto ours = [&](std::uint64_t version) {
        return run_child(
            {self, "--child", base_url, token, std::to_string(version), ours_file.string()});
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

    std::printf("download_bench: %llu MiB version from zorvane-devserver at %s, into %s\n",
                static_cast<unsigned long long>(large_mib), base_url.c_str(),
                folder.string().c_str());
    std::vector<double> ours_mibs;
    std::vector<double> curl_mibs;
    std::vector<double> durable_mibs;
    long ours_large_rss = 0;
    const double large_in_mib = static_cast<double>(large_bytes) / static_cast<double>(kMiB);
    for (int round = 1; round <= rounds; ++round) {
        // Rotate who goes first, so that none always meets the same state.
        ChildFigures mine;
        ChildFigures theirs;
        ChildFigures durable;
        for (int turn = 0; turn < 3; ++turn) {
            const int who = (turn + round) % 3;
            ChildFigures& figures = who == 0 ? mine : who == 1 ? theirs : durable;
            figures = who == 0   ? ours(kLargeVersion)
                      : who == 1 ? curl(kLargeVersion)
                                 : curl_durable(kLargeVersion);
            const fs::path& file = who == 0 ? ours_file : curl_file;
            if (!check(figures, file, large_bytes, who == 0 ? "our" : "curl")) {
                return 1;
            }
            fs::remove(file);
            ::sync();
        }
        ours_mibs.push_back(large_in_mib / mine.seconds);
        curl_mibs.push_back(large_in_mib / theirs.seconds);
        durable_mibs.push_back(large_in_mib / durable.seconds);
        ours_large_rss = std::max(ours_large_rss, mine.peak_rss_kib);
        std::printf(
            "  round %d: download_version %.1f MiB/s (%.2f s), curl %.1f MiB/s (%.2f s), "
            "curl + sync -d %.1f MiB/s (%.2f s)\n",
            round, ours_mibs.back(), mine.seconds, curl_mibs.back(), theirs.seconds,
            durable_mibs.back(), durable.seconds);
    }
    const ChildFigures small = ours(kSmallVersion);
    const bool small_ok = check(small, ours_file, 16 * kMiB, "our");
    fs::remove(ours_file);
    if (!small_ok) {
        return 1;
    }

    const double ours_median = median(ours_mibs);
    const double curl_median = median(curl_mibs);
    const double durable_median = median(durable_mibs);
    std::printf(
        "throughput (median of %d): download_version %.1f MiB/s, curl %.1f MiB/s, "
        "ratio %.3f (goal >= 0.95); curl + sync -d %.1f MiB/s, ratio %.3f\n",
        rounds, ours_median, curl_median, ours_median / curl_median, durable_median,
        ours_median / durable_median);
    std::printf(
        "peak resident memory of download_version: 16 MiB file %ld KiB, %llu MiB file "
        "%ld KiB\n",
        small.peak_rss_kib, static_cast<unsigned long long>(large_mib), ours_large_rss);
    return 0;
}
