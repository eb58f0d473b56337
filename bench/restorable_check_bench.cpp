// The restorable check of many gzip files against `gzip -t` of the same files,
// both on one core, as a ratio of processor time (and of wall time, which a
// busy machine blurs).
//
// Usage: restorable_check_bench [FILES [MIB_PER_FILE]]   (defaults: 1000 and 1)
// Each file holds MIB_PER_FILE MiB of dump-like text, compressed by gzip -6.

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "restore/restorable_check.h"

namespace {

namespace fs = std::filesystem;

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double children_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int mib = argc > 2 ? std::atoi(argv[2]) : 1;
    if (files <= 0 || mib <= 0) {
        std::fprintf(stderr, "usage: restorable_check_bench [FILES [MIB_PER_FILE]]\n");
        return 2;
    }
    // One core for both sides.
    cpu_set_t one{};
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    sched_setaffinity(0, sizeof one, &one);

    const fs::path root =
        fs::temp_directory_path() / ("zv-restorable-bench-" + std::to_string(getpid()));
    const fs::path folder = root / "files";
    fs::create_directories(folder);
    std::printf("making %d gzip files of %d MiB each in %s\n", files, mib, folder.c_str());
    // A sample of dump-like text, gzipped once, then copied: the checks read
    // the same bytes per file either way.
    const std::string sample = (root / "sample.gz").string();
    if (run("seq 1 100000000 | sed 's/^/INSERT INTO t VALUES (/; s/$/, 0x5a5a);/' | head -c " +
            std::to_string(mib * 1048576) + " | gzip -6 > " + sample) != 0) {
        std::fprintf(stderr, "cannot make the sample\n");
        return 1;
    }
    std::vector<std::string> paths;
    for (int i = 0; i < files; ++i) {
        const fs::path path = folder / ("f" + std::to_string(i) + ".sql.gz");
        fs::copy_file(sample, path, fs::copy_options::overwrite_existing);
        paths.push_back(path.string());
    }
    // Warm the page cache for both sides alike.
    static_cast<void>(run("cat " + folder.string() + "/*.gz > /dev/null"));

    const auto wall_start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_seconds();
    int intact = 0;
    for (const std::string& path : paths) {
        const auto verdict = zv::check_restorable_file(root.string(), path);
        intact += verdict && verdict->state == zv::RestorableState::intact ? 1 : 0;
    }
    const double ours_cpu = thread_cpu_seconds() - cpu_start;
    const double ours_wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();

    const double children_before = children_cpu_seconds();
    const auto gzip_start = std::chrono::steady_clock::now();
    const int gzip_status =
        run("cd " + folder.string() + " && ls | xargs -n 1000000 taskset -c 0 gzip -t");
    const double gzip_wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - gzip_start).count();
    const double gzip_cpu = children_cpu_seconds() - children_before;

    std::printf("files intact: %d of %d (gzip -t exit status %d)\n", intact, files, gzip_status);
    std::printf("restorable check: %.3f s cpu, %.3f s wall\n", ours_cpu, ours_wall);
    std::printf("gzip -t:          %.3f s cpu, %.3f s wall\n", gzip_cpu, gzip_wall);
    std::printf("ratio (check / gzip -t): %.3f cpu, %.3f wall\n", ours_cpu / gzip_cpu,
                ours_wall / gzip_wall);
    fs::remove_all(root);
    return intact == files && gzip_status == 0 ? 0 : 1;
}
